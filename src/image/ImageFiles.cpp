#include "image/ImageFiles.h"

#include "core/FileWrite.h"
#include "image/ImageFormats.h"
#include "image/TextFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace tarnwick {

Result<FileFacts, FileProblem> readFilePieces(const QString& path,
                                              const std::function<void(const QByteArray&)>& piece) {
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return FileProblem{FileProblem::Kind::NotRegular, path, QStringLiteral("not a regular file")};
    if (info.size() > kMaxInputFileBytes)
        return FileProblem{FileProblem::Kind::TooLarge, path, QStringLiteral("larger than 16 MB"), false,
                           info.size() / (1024 * 1024)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileProblem{FileProblem::Kind::CannotOpen, path, file.errorString()};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    constexpr qint64 kPiece = 1024 * 1024;
    // up to one byte past the limit, so a file that grew after the check is still caught
    while (size <= kMaxInputFileBytes) {
        const QByteArray bytes = file.read(std::min(kPiece, kMaxInputFileBytes + 1 - size));
        if (file.error() != QFileDevice::NoError)
            return FileProblem{FileProblem::Kind::CannotRead, path, file.errorString()};
        if (bytes.isEmpty())
            break;
        size += bytes.size();
        if (size > kMaxInputFileBytes)
            return FileProblem{FileProblem::Kind::TooLarge, path, QStringLiteral("larger than 16 MB")};
        hash.addData(bytes);
        piece(bytes);
    }
    return FileFacts{info.absoluteFilePath(), info.fileName(), size, hash.result()};
}

Result<FileFacts, FileProblem> readTextLines(const QString& path, const std::function<bool(QStringView)>& line) {
    LineSplitter split(line);
    auto facts = readFilePieces(path, [&split](const QByteArray& bytes) { split.addBytes(bytes); });
    if (facts)
        split.finish();
    return facts;
}

Result<LoadedFile, FileProblem> loadTextFile(const QString& path) {
    TextLines lines;
    const auto facts = readTextLines(path, [&lines](QStringView line) {
        lines.append(line);
        return true;
    });
    if (!facts)
        return facts.error();
    return LoadedFile{facts->absolutePath, facts->fileName, facts->size, std::move(lines)};
}

std::optional<Difference> firstDifference(const Image& expected, const Image& actual, int from, int to) {
    to = std::min(to, kImageCapacity);
    for (int i = std::max(from, 0); i < to; ++i)
        if (expected[std::size_t(i)] != actual[std::size_t(i)])
            return Difference{i, expected[std::size_t(i)], actual[std::size_t(i)]};
    return std::nullopt;
}

std::optional<Difference> firstDifference(const Images& images) {
    return firstDifference(images.writeData, images.readData, 0, std::min(images.writeEnd, chipSize(images.Sign)));
}

Result<Done, FileProblem> exportImage(const QString& path, ExportKind kind, const Image& image, int end,
                                      const QStringList& dumpLines) {
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return FileProblem{FileProblem::Kind::NotRegular, path, QStringLiteral("not a regular file"), true};
    // no flash is larger than 4096 bytes
    end = std::clamp(end, 0, 4096);
    QByteArray bytes;
    switch (kind) {
    case ExportKind::DumpText:
        bytes = dumpText(dumpLines);
        break;
    case ExportKind::IntelHex:
        bytes = intelHex(image, end);
        break;
    case ExportKind::Binary:
        bytes = rawImage(image, end);
        break;
    }
    if (const auto written = writeFileAtomically(path, bytes); !written)
        return FileProblem{FileProblem::Kind::CannotWrite, path, written.error().reason};
    return Done{};
}

ExportKind exportKindForName(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("hex"))
        return ExportKind::IntelHex;
    if (suffix == QLatin1String("bin"))
        return ExportKind::Binary;
    return ExportKind::DumpText;
}

} // namespace tarnwick
