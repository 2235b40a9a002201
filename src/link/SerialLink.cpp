/*
 * Turns command text into line bytes, one per character, keeping only each character's low 8 bits:
 * U+0141 goes out as 0x41.
 */
#include "link/SerialLink.h"

namespace tarnwick {

QByteArray textBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text)
        bytes += char(c.unicode() & 0xFF);
    return bytes;
}

} // namespace tarnwick
