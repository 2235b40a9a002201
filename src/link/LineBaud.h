#pragma once

// The rate a serial terminal is set to, read and set through the kernel's termios2, which also
// carries rates without a speed code of their own (14400, 56000, 128000, 256000): a host's
// serial library sets those as a plain number of bits per second.
namespace tarnwick {

// The output rate of the terminal behind `fd` (on a pseudo-terminal's master: the rate its
// host set), or 0 when it has none (B0, or the settings cannot be read).
int lineBaud(int fd);
// Raw 8N1 at `baud` bits per second, whatever the rate.
bool setRawLine(int fd, int baud);

} // namespace tarnwick
