#pragma once

// A simulated board's serial port as a pseudo-terminal, in plain POSIX (the virtual board uses
// it too). The simulator never opens the terminal side itself, so each open seen on it is a
// host's, as DTR rises on an Uno; this side reports a hang-up exactly while no host has it open.
#include <string>
#include <termios.h>

namespace tarnwick {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() { close(); }

    // A new terminal in raw mode at `speed` (every byte passes unchanged even to a host that
    // applies no settings of its own), this side non-blocking; false with the reason in `error`.
    bool open(speed_t speed, std::string& error);
    void close();

    int fd() const { return master_; }
    // readable when the terminal side was opened (inotify)
    int watchFd() const { return watch_; }
    // the terminal's device path (/dev/pts/N)
    const std::string& path() const { return path_; }

    // No host has the terminal side open.
    bool hungUp() const;
    // Whether a host opened the terminal side since the last look. The opens are queued, so a
    // host that closes and opens again at once, before the hang-up was ever seen, still counts.
    bool opened();

private:
    int master_ = -1;
    int watch_ = -1;
    std::string path_;
};

} // namespace tarnwick
