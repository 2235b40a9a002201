/*
 * Maps one received frame to the bytes a Linux terminal's reader gets under the host's termios
 * input flags: a clean frame passes as is; a break or bad frame is dropped, marked or read as NUL.
 */
#include "TtyInput.h"

namespace board {

std::vector<uint8_t> ttyReceives(uint8_t value, bool framingError, tcflag_t inputFlags) {
    if (!framingError)
        return {value};
    const bool markErrors = inputFlags & PARMRK;
    if (value == 0) { // a break
        if (inputFlags & (IGNBRK | BRKINT))
            return {};
        return markErrors ? std::vector<uint8_t>{0xFF, 0x00, 0x00} : std::vector<uint8_t>{0x00};
    }
    // Without INPCK the byte passes unchanged even if IGNPAR is set, because that flag is checked
    // only after this.
    if (!(inputFlags & INPCK))
        return {value};
    if (inputFlags & IGNPAR)
        return {};
    return markErrors ? std::vector<uint8_t>{0xFF, 0x00, value} : std::vector<uint8_t>{0x00};
}

} // namespace board
