#pragma once

// An AT89S2051 / AT89S4051 as its serial programming interface behaves (Atmel doc3390,
// "Serial Programming"): with RST at 5 V and a clock on XTAL1 the chip takes 4-byte
// instructions on P1.5 (MOSI) clocked by P1.7 (SCK) and answers on P1.6 (MISO) in the fourth
// byte. Programming Enable first (its fourth byte answers 69H), then chip erase (500 ms),
// byte-mode read and write (a write is self-timed: 64 clocks and 400 us), the signature bytes
// (1EH and 23H or 43H) and the two lock bits, set in order (mode 2: LB1, no further
// programming; mode 3: LB2, no read either). SCK's high and low times and MOSI's setup and hold
// are counted in XTAL1 clocks, as the datasheet gives them; every step outside them, an
// instruction before the power-up wait or during a self-timed cycle, an unknown instruction and
// any 12 V on RST/VPP is recorded as a violation. Times are nanoseconds on the board's clock.
#include "At89Chip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

class At89SerialChip {
public:
    // `sizeBytes`: 2048 (AT89S2051) or 4096 (AT89S4051); the chip is powered at time 0.
    explicit At89SerialChip(int sizeBytes);

    void setInputs(const ChipInputs& in, int64_t now);
    // XTAL1 alone moved: the same as setInputs with only `xtal1` changed, and cheaper.
    void clock(bool level, int64_t now);
    void insert(bool blank, const ChipInputs& in, int64_t now);

    // P1 as the chip drives it: only P1.6 (MISO), while RST is high; the other lines read as
    // their pull-ups.
    std::optional<uint8_t> dataOut(int64_t now) const;
    double rstVolts(int64_t now) const;
    void setVppRail(double volts) { rail_ = volts; }

    std::vector<uint8_t>& flash() { return flash_; }
    const std::vector<std::string>& violations() const { return violations_; }
    const ChipStats& stats() const { return stats_; }
    uint8_t deviceCode() const { return flash_.size() > 2048 ? 0x43 : 0x23; }
    int lockLevel() const { return lb2_ ? 2 : lb1_ ? 1 : 0; }

    void stickBits(uint16_t address, uint8_t mask);
    void clearFaults() { stuck_.clear(); }

private:
    void violate(int64_t now, const std::string& what);
    void sckRose(int64_t now);
    void sckFell(int64_t now);
    // the fourth byte's answer, known once the first three are in
    uint8_t answer() const;
    void execute(int64_t now);
    bool busy(int64_t now) const { return now < busyUntil_ || clocks_ < busyClocks_; }

    std::vector<uint8_t> flash_;
    std::vector<std::string> violations_;
    ChipStats stats_;
    ChipInputs in_;
    double rail_ = 12.0;
    double rstFrom_ = 0;
    int64_t rstSince_ = 0;

    int64_t clocks_ = 0;            // XTAL1 rising edges while RST is high
    int64_t rstRose_ = -1;          // when RST last rose
    int64_t clocksAtRst_ = 0;       // clocks_ then
    bool sckSeen_ = false;          // an SCK rise since RST rose
    int64_t sckEdgeClocks_ = 0;     // clocks_ at SCK's last edge
    int64_t mosiChangedClocks_ = 0; // clocks_ when MOSI last changed
    int bits_ = 0;                  // of the instruction in progress, 0 to 31
    uint8_t bytes_[4] = {};
    bool miso_ = true;
    bool enabled_ = false; // Programming Enable taken since RST rose
    int64_t busyUntil_ = -1;
    int64_t busyClocks_ = 0; // clocks_ the self-timed cycle still needs
    const char* busyWith_ = "";
    bool lb1_ = false, lb2_ = false;
    bool contention_ = false;
    std::vector<uint8_t> stuck_;
};

} // namespace board
