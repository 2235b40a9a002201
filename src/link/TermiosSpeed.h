#pragma once

#include <termios.h>

namespace tarnwick {

// The bits per second a terminal's speed code stands for; 0 for a code without a rate of these
// boards (B0 among them). The simulators use it to pace their line as the host set it.
inline int baudOfTermiosSpeed(speed_t speed) {
    switch (speed) {
    case B110:
        return 110;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

} // namespace tarnwick
