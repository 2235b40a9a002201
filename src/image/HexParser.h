#pragma once

#include "image/Images.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace tarnwick {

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

// The window's parse: fills the image with FF up to the chip's last address, then stores
// every data record (type 00) of the lines; other records and checksums are not read.
// A line that fails the marker test, or a field that is not hexadecimal, stops it; the records
// before stay in the image.
ParseOutcome parseHexLines(const QStringList& lines, Image& image, Chip chip);

// Why a line fails the strict reading of a HEX file.
struct StrictProblem {
    enum class Kind { NoColon, BadDigits, CountMismatch, BadChecksum, ExtendedAddress, DataAfterEnd, UnknownType };
    Kind kind;
    int line = 0; // counted from 1, as editors do
    QString detail;
};

// The command-line tool's reading: every line must be a well-formed record with a checksum
// that matches; an extended address must be zero (these chips have 64 KB at most); nothing but
// blank lines may follow the end-of-file record. On success it fills the image as the window's
// parse does and returns the end.
std::optional<StrictProblem> parseHexStrict(const QStringList& lines, Image& image, Chip chip, int& end);

} // namespace tarnwick
