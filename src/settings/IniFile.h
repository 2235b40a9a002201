#pragma once

#include "settings/IniDocument.h"

#include <QString>

namespace tarnwick {

// The settings file: read whole, kept line by line, and written back with only the written
// keys changed (IniDocument says how keys are found and replaced).
class IniFile {
public:
    explicit IniFile(const QString& path);

    // Reads the file; a missing file is no error and reads as empty. A file that is no settings
    // text this reader can use (UTF-16, a NUL byte, not UTF-8, over 1 MiB, unreadable) also
    // reads as empty, and badFileKeptAs() tells where save() will keep it.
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
};

} // namespace tarnwick
