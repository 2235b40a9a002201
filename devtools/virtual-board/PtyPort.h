#pragma once

// The board's USB serial port as a pseudo-terminal, with the USB adapter between the board's
// UART and the host.
#include "sim/PseudoTerminal.h"
#include "sim/UsbAdapter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <termios.h>
#include <vector>

namespace board {

class PtyPort {
public:
    ~PtyPort();
    bool open(const std::string& link, std::string& error);
    // the terminal's device path (/dev/pts/N), also when a link names it
    const std::string& path() const { return pty_.path(); }
    int fd() const { return pty_.fd(); }

    enum class Change { None, Opened, Closed };
    Change poll();
    bool hostPresent() const { return present_; }
    // the rate the host set on its side of the line, custom rates included
    int baud() const;
    // the host's input flags: what its terminal makes of a byte with a framing error
    tcflag_t inputFlags() const;
    std::vector<uint8_t> read();
    void write(uint8_t byte);

    // The USB adapter between the board's UART and the host (none by default: bytes pass as
    // they come). A byte from the board goes to the adapter when its frame has reached it at
    // `atNs`; deliver() hands the host the packets the adapter has sent by `nowNs`.
    void setAdapter(tarnwick::UsbAdapter::Kind kind) { adapter_ = tarnwick::UsbAdapter(kind); }
    void send(uint8_t byte, int64_t atNs) { adapter_.fromBoard(byte, atNs); }
    void deliver(int64_t nowNs);
    std::optional<int64_t> nextDeliveryNs() const { return adapter_.nextDeliveryNs(); }
    // when bytes the host wrote at `writtenNs` leave the adapter for the board's UART
    int64_t toBoardAt(int64_t writtenNs) const { return adapter_.toBoardAt(writtenNs); }
    // a host that closed its port takes nothing more the adapter held for it
    void dropWaiting() { adapter_.clear(); }

private:
    tarnwick::PseudoTerminal pty_;
    std::string link_;
    bool present_ = false;
    tarnwick::UsbAdapter adapter_;
};

} // namespace board
