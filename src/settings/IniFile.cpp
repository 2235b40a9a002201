#include "settings/IniFile.h"

#include "core/ConversionError.h"
#include "core/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace tarnwick {

namespace {

// Far above any settings file; a bound on what a start reads.
constexpr qint64 maxFileBytes = 1 << 20;

// Why the bytes are no settings text, or empty when they are.
QString unusableReason(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("UTF-16 text");
    if (bytes.contains('\0'))
        return QStringLiteral("a NUL byte");
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return QStringLiteral("not UTF-8 text");
    return {};
}

} // namespace

IniFile::IniFile(const QString& path) : path_(path) {}

void IniFile::load() {
    document_ = IniDocument();
    badReason_.clear();
    const QFileInfo info(path_);
    if (!info.exists() || !info.isFile())
        return; // missing, or a folder or FIFO, which is not read (a FIFO would block)
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        badReason_ = file.errorString();
        return;
    }
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        badReason_ = file.errorString();
        return;
    }
    loadBytes(bytes);
}

void IniFile::loadBytes(const QByteArray& bytes) {
    document_ = IniDocument();
    badReason_ = bytes.size() > maxFileBytes ? QStringLiteral("larger than 1 MiB") : unusableReason(bytes);
    if (badReason_.isEmpty())
        document_ = IniDocument(bytes);
}

QString IniFile::readString(const QString& section, const QString& key, const QString& fallback) const {
    return document_.value(section, key).value_or(fallback);
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    document_.setValue(section, key, value);
}

void IniFile::save() {
    const QString failed = QStringLiteral("Unable to write to %1").arg(path_);
    const QFileInfo info(path_);
    if (info.exists() && !info.isFile())
        throw FileError(failed);
    if (!badReason_.isEmpty()) {
        const QString kept = badFileKeptAs();
        QFile::remove(kept);
        if (!QFile::rename(path_, kept))
            throw FileError(failed);
        badReason_.clear();
    }
    if (!writeFileAtomically(path_, document_.bytes()))
        throw FileError(failed);
}

QString IniFile::badFileKeptAs() const {
    return badReason_.isEmpty() ? QString() : path_ + QStringLiteral(".bad");
}

QString IniFile::badFileMessage() const {
    if (badReason_.isEmpty())
        return {};
    return QStringLiteral("The settings file %1 cannot be used (%2): the defaults apply, and the file is kept as %3 "
                          "when the settings are saved.")
        .arg(path_, badReason_, badFileKeptAs());
}

} // namespace tarnwick
