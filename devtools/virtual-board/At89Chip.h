#pragma once

// An AT89C2051 / AT89C4051 as its flash programming interface behaves (Atmel doc0368):
// the modes decoded from P3.3, P3.4, P3.5 and P3.7, the address counter reset by the rising
// edge of RST and advanced by XTAL1, programming only with 12 V on RST and a PROG pulse
// (the flash keeps old AND new), the chip erase by a 10 ms PROG pulse, RDY/BSY on P3.1 and
// the signature bytes, and the two lock bits (LB1: no further programming; LB2: also no
// verify). RST/VPP is a voltage that follows its switch with the time constants of the board's
// parts, and programming and erase take only 11.5 to 12.5 V. Every step outside the datasheet's
// sequence and timing is recorded as a violation. Times are nanoseconds on the board's clock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace board {

enum class Rst { Low, High, Vpp }; // 0 V, 5 V, 12 V: where the board switches RST/VPP

// The chips of the family the socket takes.
enum class Part { C1051, C2051, C4051, S2051, S4051 };
// "1051", "2051", "4051", "s2051", "s4051"; nothing for another name
std::optional<Part> partNamed(const char* name);

class At89SerialChip;

// The levels the chip sees on its programming pins.
struct ChipInputs {
    Rst rst = Rst::Low;
    bool prog = true; // P3.2
    bool p33 = true, p34 = true, p35 = true, p37 = true;
    bool xtal1 = false;
    uint8_t data = 0xFF;      // P1 as the board leaves it (undriven lines are pulled high)
    uint8_t dataDriven = 0;   // the P1 lines the board drives
    bool readyDriven = false; // the board drives P3.1, the chip's own output
};

enum class Mode { None, WriteCode, ReadCode, WriteLock1, WriteLock2, ChipErase, ReadSignature };

struct ChipStats {
    int64_t writeCycleNs = 0; // time spent in self-timed byte writes
    int64_t eraseNs = 0;      // time spent in erase pulses
    int bytesProgrammed = 0;
    int erases = 0;
    int ignoredWrites = 0; // PROG pulses in write mode that lock bit 1 made void
};

class At89Chip {
public:
    // `sizeBytes`: 1024 (AT89C1051), 2048 (AT89C2051) or 4096 (AT89C4051); the chip is powered
    // at time 0.
    explicit At89Chip(int sizeBytes);
    // Any chip of the family; an S part's serial interface is its own model (At89SerialChip),
    // which this one hands every call to.
    explicit At89Chip(Part part);
    ~At89Chip();

    void setInputs(const ChipInputs& in, int64_t now);
    // XTAL1 alone moved to `level`: an S part counts the edge and returns true; the C parts'
    // model returns false and wants setInputs.
    bool clockOnly(bool level, int64_t now);
    // Put into the socket at `now` with the socket's pins at `in` (the board in its safe state):
    // the same chip as before, or a blank one (erased, no lock bits).
    void insert(bool blank, const ChipInputs& in, int64_t now);

    // What the chip drives on P1 now (nothing outside its read modes).
    std::optional<uint8_t> dataOut(int64_t now) const;
    // P3.1: low while a byte write is in progress.
    bool ready(int64_t now) const;
    // The next time at which the outputs change by themselves, or -1.
    int64_t nextChange(int64_t now) const;

    // The 12 V rail that the switch puts on RST/VPP (12.0 V unless set).
    void setVppRail(double volts);
    // RST/VPP at `now`, on its way to where the switch put it.
    double rstVolts(int64_t now) const;

    std::vector<uint8_t>& flash();
    const std::vector<std::string>& violations() const;
    const ChipStats& stats() const;
    uint8_t deviceCode() const;
    // 0 (no lock bit programmed), 1 (LB1) or 2 (LB1 and LB2); only the chip erase clears them
    int lockLevel() const;

    static Mode decode(const ChipInputs& in);

    // Faults a test puts in, which only a read of the chip finds: the bits in `mask` of the byte
    // at `address` stay 1 whatever is programmed; with `disturb`, programming a row clears bit 0
    // of the first byte of the row below it once that row is programmed. Both last until cleared.
    void stickBits(uint16_t address, uint8_t mask);
    void setDisturb(bool on) { disturb_ = on; } // the C parts' model only
    void clearFaults();

private:
    // what the faults do to a byte just programmed at `address`
    void faultsAfterProgramming(uint16_t address);

    void violate(int64_t now, const std::string& what);
    bool busy(int64_t now) const { return now < busyUntil_; }
    // P1 is the chip's in a read mode (by the switches: the board must not drive it then)
    bool drivesData(const ChipInputs& in) const;
    // ... and the chip drives it only while RST/VPP's voltage is a logic high
    bool rstReads(int64_t now) const;
    int64_t rstCrosses(double volts) const;
    void progFell(int64_t now);
    void progRose(int64_t now);

    std::vector<uint8_t> flash_;
    std::vector<std::string> violations_;
    ChipStats stats_;
    std::unique_ptr<At89SerialChip> serial_; // an S part: it answers every call

    ChipInputs in_;
    int64_t poweredAt_ = 0;
    uint16_t counter_ = 0;
    int64_t busyFrom_ = -1, busyUntil_ = -1;
    uint8_t lastWritten_ = 0xFF;
    int64_t vppOn_ = -1, p34Changed_ = 0, dataChanged_ = 0;
    int64_t xtalRose_ = -1;
    int64_t outputsMoved_ = 0; // mode, address or RST changed: P1 settles tELQV later
    // the PROG pulse in progress at 12 V
    bool pulsing_ = false;
    int64_t progFell_ = 0, progRose_ = -1;
    Mode pulseMode_ = Mode::None;
    uint8_t pulseData_ = 0xFF;
    bool contention_ = false;
    bool lb1_ = false, lb2_ = false;
    // RST/VPP: `rstFrom_` volts at `rstSince_`, approaching the level of the switch in `in_.rst`
    double rail_ = 12.0;
    double rstFrom_ = 0;
    int64_t rstSince_ = 0;
    bool pulseVoid_ = false; // the pulse began with RST/VPP outside the programming voltage
    // the faults
    std::vector<uint8_t> stuck_; // per address: the bits that stay 1
    bool disturb_ = false;
    std::vector<bool> rowProgrammed_; // since the last erase, for `disturb`
};

} // namespace board
