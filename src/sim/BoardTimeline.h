#pragma once

#include "sim/SimulatedBoard.h"

#include <deque>
#include <optional>

namespace tarnwick {

// Puts the simulated board on a line of a given speed: a byte from the host reaches the board,
// and a byte of an answer reaches the host, only after its line time (10 bits a byte). Time is
// passed in, in nanoseconds of a monotonic clock, so the same model runs under an event loop
// and under a poll loop.
class BoardTimeline {
public:
    explicit BoardTimeline(SimulatedBoard& board) : board_(board) {}

    void setBaudRate(qint32 baud) { byteNs_ = baud > 0 ? 10'000'000'000LL / baud : 0; }
    qint64 byteNs() const { return byteNs_; }

    // The host put these bytes on the line at `nowNs`.
    void hostSent(const QByteArray& bytes, qint64 nowNs);

    // The answer bytes that have reached the host by `nowNs`.
    QByteArray advance(qint64 nowNs);

    // Drops the answers still on their way, as when the board resets or the host goes.
    void clear() { toHost_.clear(); }

    // When something next happens, if anything is pending.
    std::optional<qint64> nextEventNs() const;

private:
    SimulatedBoard& board_;
    qint64 byteNs_ = 0;
    std::deque<std::pair<qint64, QByteArray>> toHost_;
    qint64 inFree_ = 0;    // when the host-to-board line is next free
    qint64 outFree_ = 0;   // when the board-to-host line is next free
    qint64 boardFree_ = 0; // when the board has done its last command's work
};

} // namespace tarnwick
