#pragma once

// The USB-serial adapter between a simulated board's UART and the host's port, as the
// simulators model it. Board-to-host bytes travel in USB packets: an FTDI FT232R gathers up to
// 62 bytes and hands them on when that many have come or its latency timer (16 ms by default,
// 1 ms with the udev rule) runs out; a CH340 and the Uno's ATmega16U2 send what has come at the
// next 1 ms frame. Host-to-board bytes leave the adapter at a frame boundary. Times are
// nanoseconds of any one clock, passed in; they never go back.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class UsbAdapter {
public:
    enum class Kind { None, Ftdi16, Ftdi1, Ch340, U2 };
    static constexpr int64_t kFrameNs = 1'000'000;

    explicit UsbAdapter(Kind kind = Kind::None) : kind_(kind) {}
    // "none", "ftdi16", "ftdi1", "ch340" or "u2"
    static std::optional<Kind> parse(const std::string& name);
    static const char* names() { return "ftdi16|ftdi1|ch340|u2|none"; }
    Kind kind() const { return kind_; }

    // A byte from the board whose frame has fully arrived at `atNs`.
    void fromBoard(uint8_t byte, int64_t atNs);
    // The bytes whose packets have reached the host by `nowNs`, in order.
    std::vector<uint8_t> toHost(int64_t nowNs);
    // When the next packet reaches the host, if any bytes are waiting.
    std::optional<int64_t> nextDeliveryNs() const;
    // When bytes the host wrote at `writtenNs` leave the adapter for the board.
    int64_t toBoardAt(int64_t writtenNs) const;
    // Drops what is waiting, as when the host closes its port.
    void clear() { waiting_.clear(); }

private:
    int packetBytes() const;
    int64_t latencyNs() const;
    static int64_t nextFrame(int64_t ns) { return (ns + kFrameNs - 1) / kFrameNs * kFrameNs; }

    Kind kind_;
    struct Byte {
        uint8_t value;
        int64_t at;
    };
    std::deque<Byte> waiting_;
};

} // namespace tarnwick
