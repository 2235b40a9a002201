#pragma once

#include <QtGlobal>

// The status line's three colours, kept as the $BBGGRR values the operator's documentation uses.
namespace tarnwick {

inline constexpr quint32 luckCol = 0x98FB98; // pale green: success, and the gauge's bar
inline constexpr quint32 failCol = 0xE0FFFF; // light yellow: cleared, or a plain "no answer"
inline constexpr quint32 errCol = 0x7280FA;  // salmon: an error the program detected itself

} // namespace tarnwick
