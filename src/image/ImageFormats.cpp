#include "image/ImageFormats.h"

#include "image/HexDump.h"

#include <algorithm>

namespace tarnwick {

QByteArray dumpText(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines) {
        out += line.toLatin1();
        out += "\r\n";
    }
    return out;
}

QByteArray intelHex(const Image& image, int end) {
    QByteArray out;
    for (int address = 0; address < end; address += 16) {
        const int count = std::min(16, end - address);
        std::uint8_t sum = std::uint8_t(count + (address >> 8) + (address & 0xFF));
        QString record = QStringLiteral(":") + ByteToHex(std::uint8_t(count)) + ByteToHex(std::uint8_t(address >> 8)) +
                         ByteToHex(std::uint8_t(address & 0xFF)) + QStringLiteral("00");
        for (int k = 0; k < count; ++k) {
            const std::uint8_t b = imageByte(image, address + k);
            sum = std::uint8_t(sum + b);
            record += ByteToHex(b);
        }
        record += ByteToHex(std::uint8_t(-sum));
        out += record.toLatin1();
        out += "\r\n";
    }
    out += ":00000001FF\r\n";
    return out;
}

QByteArray rawImage(const Image& image, int end) {
    QByteArray out;
    out.reserve(std::max(end, 0));
    for (int i = 0; i < end; ++i)
        out += char(imageByte(image, i));
    return out;
}

} // namespace tarnwick
