#pragma once

// The board's USB serial port as a pseudo-terminal. The harness never opens the terminal side
// itself, so each open seen on it is a host's, as DTR rises on an Uno; the master reports a
// hang-up exactly while no host has it open.
#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

namespace board {

class PtyPort {
public:
    ~PtyPort();
    bool open(const std::string& link, std::string& error);
    // the terminal's device path (/dev/pts/N), also when a link names it
    const std::string& path() const { return path_; }
    int fd() const { return master_; }

    enum class Change { None, Opened, Closed };
    Change poll();
    bool hostPresent() const { return present_; }
    // the rate the host set on its side of the line, custom rates included
    int baud() const;
    // the host's input flags: what its terminal makes of a byte with a framing error
    tcflag_t inputFlags() const;
    std::vector<uint8_t> read();
    void write(uint8_t byte);

private:
    bool opened();

    int master_ = -1;
    int watch_ = -1; // inotify: opens of the terminal side
    std::string path_, link_;
    bool present_ = false;
};

} // namespace board
