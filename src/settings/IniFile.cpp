#include "settings/IniFile.h"

#include "core/ConversionError.h"
#include "image/TextFile.h"

#include <QFile>

// The Debian package lacks the header for its own text conversion; texts are UTF-8 here.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace tarnwick {

struct IniFile::Impl {
    CSimpleIniA ini{false, false, false};
};

IniFile::IniFile(const QString& path) : path_(path), d_(std::make_unique<Impl>()) {
    d_->ini.SetSpaces(false);
}

IniFile::~IniFile() = default;

void IniFile::load() {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    d_->ini.LoadData(bytes.constData(), size_t(bytes.size()));
}

QString IniFile::readString(const QString& section, const QString& key, const QString& fallback) const {
    const char* value = d_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    return value ? QString::fromUtf8(value).trimmed() : fallback;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    d_->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(), value.toUtf8().constData());
}

void IniFile::save() {
    std::string text;
    if (d_->ini.Save(text) < 0)
        throw FileError(QStringLiteral("Unable to write to %1").arg(path_));
    try {
        writeFileAtomically(path_, QByteArray::fromStdString(text));
    } catch (const FileError&) {
        throw FileError(QStringLiteral("Unable to write to %1").arg(path_));
    }
}

} // namespace tarnwick
