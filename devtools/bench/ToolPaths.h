#pragma once

// What the process benchmarks share: where the programs they run are, and the full 2 KB image
// they write.
#include "core/Chip.h"
#include "image/ImageFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace tarnwick::bench {

struct ToolPaths {
    QString cli, sim;
};

// argv[1] and argv[2] when given, else the programs beside the benchmark's folder
inline ToolPaths toolPaths(int argc, char** argv) {
    const QString dir = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absoluteFilePath();
    return {argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir + QStringLiteral("/tarnwick-cli"),
            argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir + QStringLiteral("/tarnwick-sim")};
}

// A HEX file in `temp` that fills the AT89C2051; `erasedTail` bytes at its end stay FF. Empty
// when it cannot be written (said on standard error).
inline QString fullImage(const QTemporaryDir& temp, int erasedTail = 0) {
    const QString path = temp.filePath(QStringLiteral("full2k.hex"));
    Image bytes{};
    for (int i = 0; i < 2048; ++i)
        bytes[std::size_t(i)] = i < 2048 - erasedTail ? std::uint8_t(i * 7 + 1) : 0xFF;
    if (!exportImage(path, ExportKind::IntelHex, bytes, 2048, {})) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return {};
    }
    return path;
}

} // namespace tarnwick::bench
