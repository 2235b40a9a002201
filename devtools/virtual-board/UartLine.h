#pragma once

// One direction of the serial line as a waveform: the sender puts frames (start bit, 8 data
// bits, stop bit) on it as level changes at its own rate, and a receiver samples it at its
// own rate as an AVR's UART does: a falling edge on the idle line starts a frame, the start
// bit is checked in its middle (high there: a false start), each bit is sampled in its middle,
// and a low stop bit is a framing error. A byte sent at another rate arrives as the wrong byte,
// with a framing error, or as a break (0 with a framing error); the next frame starts at the
// next falling edge. Times are nanoseconds on the board's clock.
#include <cstdint>
#include <deque>
#include <vector>

namespace board {

class UartLine {
public:
    // Puts a frame on the line at `at` or when the line is free; returns when its stop bit ends.
    int64_t send(uint8_t value, int64_t at, double bitNs);
    int64_t freeAt() const { return freeAt_; }

    struct Event {
        int64_t at;
        enum Kind { Level, Byte } kind;
        bool level;        // Level: the line's new level
        uint8_t value;     // Byte: what the receiver made of the frame
        bool framingError; // Byte: the stop bit was low
    };
    // The earliest time at which something happens, or -1.
    int64_t nextEvent() const;
    // Runs the line and the receiver up to `now` (the receiver samples at `bitNs` while
    // `enabled`) and appends what happened, in order of time.
    void advance(int64_t now, double bitNs, bool enabled, std::vector<Event>& out);
    bool level() const { return level_; }
    // Back to an idle line with nothing sent and the receiver waiting.
    void clear();

private:
    int64_t sampleAt() const;

    struct Edge {
        int64_t at;
        bool level;
    };
    std::deque<Edge> edges_;
    bool level_ = true; // idle high
    int64_t freeAt_ = 0;
    // the frame being received
    bool receiving_ = false;
    int64_t frameStart_ = 0;
    double bitNs_ = 0;
    int bit_ = 0; // 0 start, 1..8 data, 9 stop
    uint8_t value_ = 0;
};

} // namespace board
