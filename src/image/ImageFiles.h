#pragma once

#include "core/Result.h"
#include "image/Images.h"
#include "image/TextFile.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace tarnwick {

// A HEX image for these chips is a few kilobytes; anything far larger is not one, and reading
// it whole would stall the program and take gigabytes.
inline constexpr qint64 kMaxInputFileBytes = 16 * 1024 * 1024;

// Why a file could not be read or written.
struct FileProblem {
    enum class Kind {
        CannotOpen,
        CannotRead, // it opened, and a read failed
        CannotWrite,
        NotRegular, // a directory, a FIFO, a device
        TooLarge,   // over kMaxInputFileBytes
    };
    Kind kind;
    QString path;
    QString reason{};     // the system's words, when it gave some
    bool toWrite = false; // NotRegular: the file was to be written
    qint64 sizeMb = -1;   // TooLarge: the size it had; -1 when it grew while it was read
};

// What reading a file learnt of it.
struct FileFacts {
    QString absolutePath;
    QString fileName; // without its folder
    qint64 size = 0;
    QByteArray sha256; // of its bytes
};

// Reads a file piece by piece, handing each piece on as it comes, so reading costs the same
// little memory whatever the file's size. Only regular files up to kMaxInputFileBytes are read,
// so a FIFO or a device cannot make the program wait or fill its memory.
Result<FileFacts, FileProblem> readFilePieces(const QString& path, const std::function<void(const QByteArray&)>& piece);

// Reads a text file line by line (LineSplitter's rules); `line` answering false skips the rest.
Result<FileFacts, FileProblem> readTextLines(const QString& path, const std::function<bool(QStringView)>& line);

// An Intel HEX file read as text lines.
struct LoadedFile {
    QString absolutePath;
    QString fileName; // without its folder
    qint64 size = 0;
    TextLines lines;
};

// Reads a HEX file as text, whole (readFilePieces' limits).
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
