#pragma once

#include "core/Result.h"
#include "image/Images.h"

#include <QStringList>
#include <optional>

namespace tarnwick {

// A HEX image for these chips is a few kilobytes; anything far larger is not one, and reading
// it whole would stall the program and take gigabytes.
inline constexpr qint64 kMaxInputFileBytes = 16 * 1024 * 1024;

// Why a file could not be read or written.
struct FileProblem {
    enum class Kind { CannotOpen, CannotWrite, NotRegular, TooLarge };
    Kind kind;
    QString path;
    QString reason;  // the system's words, when it gave some
    QString message; // one sentence naming the path and the reason
};

// An Intel HEX file read as text lines.
struct LoadedFile {
    QString absolutePath;
    QString fileName; // without its folder
    qint64 size = 0;
    QStringList lines;
};

// Reads a HEX file as text. Only regular files up to kMaxInputFileBytes are read, so a FIFO
// or a device cannot make the program wait or fill its memory.
Result<LoadedFile, FileProblem> loadTextFile(const QString& path);

// The first address where the two images differ, with the bytes there.
struct Difference {
    int address;
    std::uint8_t expected; // the write image's byte
    std::uint8_t actual;   // the read-back byte
};

// Compares every imported byte (up to the end of the data, at most the chip's size).
std::optional<Difference> firstDifference(const Images& images);
// Compares addresses `from` .. `to`-1 of the two given images.
std::optional<Difference> firstDifference(const Image& expected, const Image& actual, int from, int to);

// The kinds of file an export can write.
enum class ExportKind { DumpText, IntelHex, Binary };

// Saves image bytes 0 .. end-1 (or the dump lines) in the given kind, through a temporary file
// renamed into place. An existing path that is not a regular file is left alone.
Result<Done, FileProblem> exportImage(const QString& path, ExportKind kind, const Image& image, int end,
                                      const QStringList& dumpLines);

// The kind an export takes from a file name: .hex Intel HEX, .bin raw bytes, else the dump text.
ExportKind exportKindForName(const QString& path);

} // namespace tarnwick
