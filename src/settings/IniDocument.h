#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace tarnwick {

// The text of an INI file as its lines, each kept byte for byte with its own line end, so that
// writing a key changes that one line and nothing else.
//
// Reading: "[name]" opens a section; "key=value" inside a section gives a value; a line whose
// first non-blank character is ";" or "#" is a comment; any other line is kept and ignored.
// Sections and keys match without regard to case, blanks (spaces, tabs) around keys and values
// are dropped. Sections of the same name count as one. Where a key appears more than once, the
// first in file order counts, as Windows' GetPrivateProfileString does; writing replaces that
// same line, so the reader and the writer always agree.
class IniDocument {
public:
    IniDocument() = default;
    // `bytes`: text in any encoding that keeps ASCII as it is (UTF-8, with or without its
    // byte-order mark, Latin-1, Windows code pages); CR LF, LF and CR end lines. Lines are
    // matched as bytes, so a byte that is no UTF-8 in a comment or a foreign key changes nothing.
    explicit IniDocument(const QByteArray& bytes);

    // The value of the key, nothing when the key (or its section) is missing. Its bytes are
    // read as UTF-8 where they are UTF-8, else as Latin-1.
    std::optional<QString> value(const QString& section, const QString& key) const;

    // Replaces the value of the key where it stands, keeping the key's spelling and the blanks
    // around "=", and the value's own bytes when it is written back unchanged. A missing key is added after the last
    // key of its section, and a missing section at the end of the file. Line breaks in `value` become blanks: a value
    // is one line.
    void setValue(const QString& section, const QString& key, const QString& value);

    QByteArray bytes() const;

private:
    struct Line {
        QByteArray text; // without its line end
        QByteArray end;  // "\r\n", "\n", "\r", or empty for a last line without one
    };
    struct Found {
        qsizetype sectionLine = -1; // the first header of the section
        qsizetype lastKeyLine = -1; // the last key line of that first block
        qsizetype keyLine = -1;     // the first line of the key in any block of the section
    };
    Found find(const QString& section, const QString& key) const;
    QByteArray newLineEnd() const;
    void insertLine(qsizetype at, const QByteArray& text);

    QList<Line> lines_;
};

} // namespace tarnwick
