#include "image/HexParser.h"

#include "core/Colours.h"
#include "core/ConversionError.h"
#include "image/HexDump.h"
#include "image/RecordMarker.h"

#include <algorithm>

namespace tarnwick {

namespace {

int hexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

} // namespace

int hexField(const QString& field) {
    if (field.isEmpty() || field.size() > 8)
        throw ConversionError(QLatin1Char('$') + field);
    int value = 0;
    for (QChar ch : field) {
        const int digit = hexDigitValue(ch.unicode());
        if (digit < 0)
            throw ConversionError(QLatin1Char('$') + field);
        value = int((unsigned(value) << 4) | unsigned(digit));
    }
    return value;
}

bool recordMarker(WindowOps& window, const QString& srm, int ns) {
    if (markerPasses(srm))
        return false;
    window.setStatusColour(errCol);
    window.setStatusText(QStringLiteral("No record marker ':'\r\nin line ") + QString::number(ns));
    window.clearDump();
    return true;
}

namespace {

enum class Target { Write, Read };

ParseResult parse(MainState& state, WindowOps& window, Target target) {
    Image& image = target == Target::Write ? state.writeData : state.readData;
    ParseResult result;

    window.clearDump();
    state.dumpSource = DumpSource::None;
    state.dumpEnd = 0;
    const int lastAddress = chipLastAddress(state.Sign);
    std::fill(image.begin(), image.begin() + lastAddress + 1, std::uint8_t(0xFF));

    // The end is the highest address any data record reaches: linkers put records out of
    // address order (interrupt vectors last), and the last record in line order would drop data.
    int end = 0;
    const int lines = window.inputLineCount();
    for (int ns = 0; ns < lines; ++ns) {
        const QString line = window.inputLine(ns);
        if (recordMarker(window, line.left(1), ns))
            return result;
        if (line.mid(7, 2) != QLatin1String("00"))
            continue;
        const int sSt = hexField(line.mid(3, 4)) & 0xFFFF; // unsigned 16-bit load address
        const int rd = hexField(line.mid(1, 2));
        for (int k = 0; k < rd; ++k) {
            const auto value = std::uint8_t(hexField(line.mid(9 + 2 * k, 2)));
            const int index = sSt + k;
            if (index < kImageCapacity) // stores past the images' capacity are dropped
                image[std::size_t(index)] = value;
        }
        end = std::max(end, sSt + rd);
    }

    result.completed = true;
    result.end = end;
    const int quotient = end / 16;
    if (target == Target::Write) {
        state.nSt = quotient;
        state.writeEnd = end;
    }
    for (const QString& line : dumpLines(image, end))
        window.appendDumpLine(line);
    state.dumpSource = target == Target::Write ? DumpSource::WriteImage : DumpSource::ReadImage;
    state.dumpEnd = end;

    if (target == Target::Read) {
        window.setStatusColour(luckCol);
        window.setStatusText(QStringLiteral("Read successful"));
    } else if (end > chipSize(state.Sign)) {
        window.setStatusColour(errCol);
        window.setStatusText(
            QStringLiteral("File import successful. However, it's big!!\r\nand will be truncated on recording!"));
    } else {
        window.setStatusColour(luckCol);
        window.setStatusText(QStringLiteral("File ") + state.sFileName + QStringLiteral("\r\n import successful"));
    }
    return result;
}

} // namespace

ParseResult ParseDataW(MainState& state, WindowOps& window) {
    return parse(state, window, Target::Write);
}

ParseResult ParseDataR(MainState& state, WindowOps& window) {
    return parse(state, window, Target::Read);
}

} // namespace tarnwick
