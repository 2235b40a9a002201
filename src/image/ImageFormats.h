#pragma once

#include "image/Images.h"

#include <QByteArray>
#include <QStringList>

namespace tarnwick {

// Dump lines as the exported text: each line followed by CR LF, one byte per character.
QByteArray dumpText(const QStringList& lines);

// Image bytes 0 .. end-1 as Intel HEX: 16-byte data records, then the end-of-file record.
QByteArray intelHex(const Image& image, int end);

// Image bytes 0 .. end-1 raw.
QByteArray rawImage(const Image& image, int end);

} // namespace tarnwick
