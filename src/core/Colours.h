#pragma once

#include <QtGlobal>

// The status line's three colours, written $BBGGRR (blue in the high byte, red in the low).
namespace tarnwick {

inline constexpr quint32 luckCol = 0x98FB98; // pale green: success, and the gauge's bar
inline constexpr quint32 failCol = 0xE0FFFF; // light yellow: cleared, or a plain "no answer"
inline constexpr quint32 errCol = 0x7280FA;  // salmon: an error the program detected itself

} // namespace tarnwick
