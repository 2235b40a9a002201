/*
 * Turns image bytes into the text dump. dumpLines splits addresses 0 to end-1 into rows of 16 and
 * hands each to dumpLine, which writes the row's address and its bytes through ByteToHex.
 */
#include "image/HexDump.h"

namespace tarnwick {

QString ByteToHex(std::uint8_t InByte) {
    const QChar digits[2] = {QLatin1Char(Digits[InByte / 16]), QLatin1Char(Digits[InByte % 16])};
    return QString(digits, 2);
}

QString dumpLine(const Image& image, int row, int bytes) {
    const long base = long(row) * 16;
    // Row 2 gives base 32, shown as "0020"; rows past 4095 wrap around to 0000.
    const auto address = quint16(base); // shown as a 16-bit value
    QString strR;
    strR.reserve(54);
    strR += QLatin1Char(' ');
    strR += ByteToHex(std::uint8_t(address >> 8));
    strR += ByteToHex(std::uint8_t(address & 0xFF));
    strR += QLatin1Char(' ');
    for (int k = 0; k < bytes; ++k) {
        if (k % 2 == 0)
            strR += QLatin1String("  ");
        strR += ByteToHex(imageByte(image, base + k));
    }
    return strR;
}

QStringList dumpLines(const Image& image, int end) {
    QStringList lines;
    if (end <= 0)
        return lines;
    // For example, end 37 gives q 2 and dSt 5: two full lines for 0 to 31, then a cut line of 5
    // bytes from 32.
    const int q = end / 16;
    const int dSt = end % 16;
    lines.reserve(q + 1);
    for (int r = 0; r < q; ++r)
        lines.append(dumpLine(image, r));
    if (dSt > 0)
        lines.append(dumpLine(image, q, dSt));
    return lines;
}

} // namespace tarnwick
