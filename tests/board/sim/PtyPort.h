#pragma once

// The board's USB serial port as a pseudo-terminal. The harness never opens the terminal side
// itself, so the master reports a hang-up exactly while no host has it open: each open by a
// host shows up as the hang-up going away, as DTR does on an Uno.
#include <cstdint>
#include <string>
#include <vector>

namespace board {

class PtyPort {
public:
    ~PtyPort();
    bool open(const std::string& link, std::string& error);
    const std::string& path() const { return path_; }
    int fd() const { return master_; }

    enum class Change { None, Opened, Closed };
    Change poll();
    bool hostPresent() const { return present_; }
    // the rate the host set on its side of the line
    int baud() const;
    std::vector<uint8_t> read();
    void write(uint8_t byte);

private:
    int master_ = -1;
    std::string path_, link_;
    bool present_ = false;
};

} // namespace board
