#pragma once

#include "settings/IniDocument.h"

#include <QString>
#include <QStringConverter>
#include <optional>

namespace tarnwick {

// The settings file: read whole, kept line by line, and written back with only the written
// keys changed (IniDocument says how keys are found and replaced).
class IniFile {
public:
    explicit IniFile(const QString& path);

    // Reads the file; a missing file is no error and reads as empty. The file is taken as bytes
    // in the INI layout, in any encoding that keeps ASCII as it is; UTF-16 with its byte-order
    // mark is read too, and written back in it. A file this reader cannot use (a NUL byte
    // outside UTF-16, over 1 MiB, unreadable) also reads as empty, and badFileKeptAs() tells
    // where save() will keep it.
    void load();
    // What load() does with the file's bytes once it has read them.
    void loadBytes(const QByteArray& bytes);
    // The key's text, `fallback` when the key is missing; an empty value gives an empty text.
    QString readString(const QString& section, const QString& key, const QString& fallback) const;
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value) {
        writeString(section, key, QString::number(value));
    }
    // Writes the file through a temporary file; an unusable file found by load() is first
    // renamed to badFileKeptAs(), replacing an older one, so it is never overwritten unseen.
    // A path that is a folder, a FIFO or a device is left alone. Raises FileError
    // "Unable to write to <path>".
    void save();

    // Where save() keeps the unusable file that load() found; empty when there is none.
    QString badFileKeptAs() const;
    // What to tell the operator about that file, once; empty when there is none.
    QString badFileMessage() const;

private:
    QString path_;
    IniDocument document_;
    QString badReason_;
    std::optional<QStringConverter::Encoding> encoding_; // UTF-16 as found; none: the bytes as they are
};

} // namespace tarnwick
