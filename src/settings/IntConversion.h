#pragma once

#include <QString>

namespace tarnwick {

// A text as a 32-bit signed integer, as the settings file writes it: leading blanks, an
// optional sign, then decimal digits, or a hexadecimal number after "$", "x", "X", "0x" or "0X".
// Anything else, the empty text included, raises ConversionError.
int StrToInt(const QString& text);

} // namespace tarnwick
