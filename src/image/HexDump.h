#pragma once

#include "image/Images.h"

#include <QString>
#include <QStringList>

namespace tarnwick {

inline constexpr char Digits[] = "0123456789ABCDEF";

// A byte as two upper-case hexadecimal digits.
QString ByteToHex(std::uint8_t InByte);

// The dump line of row r, cut to `bytes` bytes (16 for a full line of 54 characters).
QString dumpLine(const Image& image, int row, int bytes = 16);

// The dump of image bytes 0 .. end-1: full lines, then a cut last line when end is not a
// multiple of 16.
QStringList dumpLines(const Image& image, int end);

} // namespace tarnwick
