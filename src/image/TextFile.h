#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tarnwick {

// Splits file bytes into lines: a UTF-8 or UTF-16 byte-order mark selects that encoding,
// otherwise each byte is one character (an 8-bit code page). CR LF, LF and CR each end a line.
QStringList decodeTextLines(const QByteArray& bytes);

} // namespace tarnwick
