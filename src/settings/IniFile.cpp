#include "settings/IniFile.h"

#include "core/ConversionError.h"
#include "core/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

namespace tarnwick {

namespace {

// Far above any settings file; a bound on what a start reads.
constexpr qint64 maxFileBytes = 1 << 20;

// Why the bytes are no settings text, or empty when they are. A NUL byte outside UTF-16 with its
// mark is binary, or UTF-16 without one: keys added to it in single bytes would spoil it.
QString unusableReason(const QByteArray& bytes) {
    if (bytes.contains('\0'))
        return QStringLiteral("a NUL byte");
    return {};
}

// Whether every surrogate of `text` is half of a pair: a lone one would not survive the way
// through UTF-8, and the file would not be written back as it came.
bool pairedSurrogates(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    return true;
}

} // namespace

IniFile::IniFile(const QString& path) : path_(path) {}

void IniFile::load() {
    document_ = IniDocument();
    badReason_.clear();
    encoding_.reset();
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
    badReason_.clear();
    encoding_.reset();
    if (bytes.size() > maxFileBytes) {
        badReason_ = QStringLiteral("larger than 1 MiB");
        return;
    }
    if (const auto utf16 = QStringConverter::encodingForData(bytes);
        utf16 == QStringConverter::Utf16LE || utf16 == QStringConverter::Utf16BE) {
        // UTF-16 with its byte-order mark: kept as UTF-8 while loaded, written back as it came
        QStringDecoder decode(*utf16, QStringConverter::Flag::Stateless);
        const QString text = decode(bytes);
        if (decode.hasError() || !pairedSurrogates(text))
            badReason_ = QStringLiteral("UTF-16 text that does not decode");
        else {
            encoding_ = *utf16;
            document_ = IniDocument(text.toUtf8());
        }
        return;
    }
    badReason_ = unusableReason(bytes);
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
    QByteArray bytes = document_.bytes();
    if (encoding_) {
        QStringEncoder encode(*encoding_, QStringEncoder::Flag::WriteBom);
        bytes = encode(QString::fromUtf8(bytes));
    }
    if (!writeFileAtomically(path_, bytes))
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
