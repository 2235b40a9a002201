#pragma once

// What a Linux terminal hands its reader for a frame its UART took, by the host's input flags,
// as the kernel's line discipline does: a break (nothing but zeros, the stop bit low too) as a
// NUL; another frame with a low stop bit as the byte itself, or as a NUL when the host asked for
// input checking (INPCK). IGNBRK and IGNPAR drop them, PARMRK marks them with FF 00 and BRKINT
// turns a break into a signal.
#include <cstdint>
#include <termios.h>
#include <vector>

namespace board {

std::vector<uint8_t> ttyReceives(uint8_t value, bool framingError, tcflag_t inputFlags);

} // namespace board
