#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

// Lines of text kept as one string and where each line starts: a file of millions of short
// lines costs a few bytes a line, not a string each.
class TextLines {
public:
    TextLines() = default;
    TextLines(const QStringList& lines); // NOLINT: a list of lines is text lines
    void append(QStringView line);
    qsizetype size() const { return qsizetype(starts_.size()) - 1; }
    bool isEmpty() const { return size() == 0; }
    QStringView operator[](qsizetype i) const {
        return QStringView(text_).mid(starts_[std::size_t(i)], starts_[std::size_t(i) + 1] - starts_[std::size_t(i)]);
    }
    QStringList toStringList() const;

private:
    QString text_;
    std::vector<quint32> starts_{0}; // text of at most 4 G characters: every file read is far smaller
};

// Splits text into lines as it comes, piece by piece: a UTF-8 or UTF-16 byte-order mark at the
// start selects that encoding, otherwise each byte is one character (an 8-bit code page).
// CR LF, LF and CR each end a line. `line` gets each line; when it answers false, nothing more
// is passed on.
class LineSplitter {
public:
    explicit LineSplitter(std::function<bool(QStringView)> line);

    void addBytes(const QByteArray& bytes);
    // The last line, when the text does not end with a line end.
    void finish();

private:
    void choose();
    void decode(const QByteArray& bytes);
    void addText(QStringView text);
    bool pass(QStringView piece);

    std::function<bool(QStringView)> line_;
    bool chosen_ = false;                   // the first bytes said which encoding
    std::optional<QStringDecoder> unicode_; // none: one character per byte
    QByteArray head_;                       // the first bytes, until they say whether a byte-order mark is there
    QString partial_;                       // the line under way
    bool afterCR_ = false;                  // a LF right after it ends no line
    bool stopped_ = false;
};

// The lines of file bytes (LineSplitter's rules).
QStringList decodeTextLines(const QByteArray& bytes);

} // namespace tarnwick
