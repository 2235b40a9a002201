// libFuzzer target: any bytes as a HEX file, read both ways (the window's parse and the strict
// reading), and dumped.
#include "image/HexDump.h"
#include "image/HexParser.h"
#include "image/TextFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const Chip chip = size % 2 ? Chip::AT89C4051 : Chip::AT89C2051;
    const QStringList lines = decodeTextLines(bytes);
    Image image{};
    const ParseOutcome outcome = parseHexLines(lines, image, chip);
    if (outcome.completed())
        (void)dumpLines(image, outcome.end);
    int end = 0;
    if (!parseHexStrict(lines, image, chip, end))
        (void)dumpLines(image, end);
    return 0;
}
