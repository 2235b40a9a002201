#pragma once

#include <QString>
#include <memory>

namespace tarnwick {

// An INI file: sections and keys match without regard to case, blanks around values are
// dropped, and a save keeps every other key, section and comment of the file.
class IniFile {
public:
    explicit IniFile(const QString& path);
    ~IniFile();

    // Reads the file; a missing file is no error and reads as empty.
    void load();
    // The key's text, `fallback` when the key is missing; an empty value gives an empty text.
    QString readString(const QString& section, const QString& key, const QString& fallback) const;
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value) {
        writeString(section, key, QString::number(value));
    }
    // Writes the file through a temporary file; raises FileError "Unable to write to <path>".
    void save();

private:
    struct Impl;
    QString path_;
    std::unique_ptr<Impl> d_;
};

} // namespace tarnwick
