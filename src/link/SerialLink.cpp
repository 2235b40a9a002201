#include "link/SerialLink.h"

namespace tarnwick {

void SerialLink::writeText(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text)
        bytes += char(c.unicode() & 0xFF);
    if (!bytes.isEmpty())
        writeBytes(bytes);
}

} // namespace tarnwick
