#pragma once

#include "image/Images.h"

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <vector>

namespace tarnwick {

class TextLines;

// A hexadecimal field converted as the window's parse does ("$" + field); nullopt for
// anything but one to eight hexadecimal digits.
std::optional<int> hexField(QStringView field);

// Pairs of hexadecimal digits as bytes; nullopt when any character is not a digit or the count
// is odd. The parse and the read's rows share it.
std::optional<QByteArray> hexBytes(QStringView digits);

// How a parse of HEX lines ended.
struct ParseOutcome {
    enum class Stop {
        None,     // every line was read
        NoMarker, // `line` fails the marker test
        BadField, // `field` of `line` is not hexadecimal
    };
    Stop stop = Stop::None;
    int line = -1;
    QString field;
    int end = 0; // one past the highest address that a data record reaches (when completed)

    bool completed() const { return stop == Stop::None; }
};

// The window's parse, one line at a time: fills the image with FF up to the chip's last
// address, then stores every data record (type 00); checksums are not read. Data under a
// non-zero extended address (types 02 and 04) belongs above 64 KB: it is not stored, and the
// end becomes 64 KB, past either chip. A line that fails the marker test, or a field that is not
// hexadecimal, stops it; the records before stay in the image.
class HexLineParse {
public:
    HexLineParse(Image& image, Chip chip);
    // Reads the next line; false once the parse has stopped (later lines are not read).
    bool addLine(QStringView line);
    ParseOutcome outcome() const;

private:
    bool stop(ParseOutcome::Stop why, QStringView field = {});

    Image& image_;
    ParseOutcome outcome_;
    int index_ = 0;      // of the next line, counted from 0
    bool based_ = false; // an extended address record set a non-zero base
    int end_ = 0;
};

ParseOutcome parseHexLines(const QStringList& lines, Image& image, Chip chip);
ParseOutcome parseHexLines(const TextLines& lines, Image& image, Chip chip);

// Why a line fails the strict reading of a HEX file.
struct StrictProblem {
    enum class Kind {
        NoColon,
        BadDigits,
        CountMismatch,
        BadChecksum,
        ExtendedAddress,
        DataAfterEnd,
        UnknownType,
        NoEnd,       // the file ends without an end-of-file record: cut short
        Overlap,     // a record stores other bytes than an earlier one (`otherLine`) at `address`
        EndWithData, // the end-of-file record carries data
    };
    Kind kind;
    int line = 0; // counted from 1, as editors do
    QString detail;
    int otherLine = 0;
    int address = -1;
};

// The command-line tool's reading, one line at a time: every line must be a well-formed record
// with a checksum that matches; an extended address must be zero (these chips have 64 KB at
// most); records that store different bytes at one address are refused (the same bytes twice
// are fine); the end-of-file record carries no data, must follow any record, and nothing but
// blank lines and a Ctrl-Z (as old tools leave) may follow it. The image is filled as the window's parse
// fills it.
class StrictHexReader {
public:
    // `chip`: the size image() is filled for; the reading itself takes any address of 64 KB
    explicit StrictHexReader(Chip chip = Chip::AT89C4051);
    // Reads the next line; false once a problem was found (later lines are not read).
    bool addLine(QStringView line);
    // After the last line: the problem found, if any.
    std::optional<StrictProblem> finish();
    const Image& image() const { return image_; }
    int end() const { return reach_; }
    // Every byte from address 0 to the end, FF where no record gave one: a file of any size, such
    // as the board's own sketch.
    QByteArray bytes() const;

private:
    bool refuse(StrictProblem problem);

    Image image_{};
    int number_ = 0; // of the last line read, counted from 1
    int records_ = 0;
    int reach_ = 0;
    bool ended_ = false;
    std::optional<StrictProblem> problem_;
    // every address a record can name (64 KB and a record's length), the byte stored there
    // and the line that stored it (0: none yet)
    std::vector<std::uint8_t> stored_;
    std::vector<int> storedBy_;
};

// The strict reading of whole lines. On success it fills the image and returns the end.
std::optional<StrictProblem> parseHexStrict(const QStringList& lines, Image& image, Chip chip, int& end);

} // namespace tarnwick
