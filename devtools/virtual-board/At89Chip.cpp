#include "At89Chip.h"

#include "At89SerialChip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace board {

namespace {

// The datasheet's programming characteristics, in nanoseconds.
constexpr int64_t kPowerUp = 10'000'000; // RST and XTAL1 low after VCC: more than 10 ms
constexpr int64_t kVppSetup = 10'000;    // tSHGL
constexpr int64_t kVppHold = 10'000;     // tGHSL
constexpr int64_t kDataSetup = 1'000;    // tDVGL
constexpr int64_t kDataHold = 1'000;     // tGHDX
constexpr int64_t kEnableToVpp = 1'000;  // tEHSH
constexpr int64_t kProgMin = 1'000;      // tGLGH
constexpr int64_t kProgMax = 110'000;
constexpr int64_t kBusyDelay = 50;           // tGHBL
constexpr int64_t kWriteCycle = 1'200'000;   // the byte write's typical 1.2 ms (tWC at most 2 ms)
constexpr int64_t kReadyToIncrement = 1'000; // tBHIH
constexpr int64_t kIncrementHigh = 200;      // tIHIL
constexpr int64_t kDataValid = 1'000;        // tELQV
constexpr int64_t kErasePulse = 10'000'000;
constexpr double kVppLowest = 11.5, kVppHighest = 12.5; // programming and erase

// RST/VPP as the schematic's parts move it. 12 V on: Q1 and Q2 switch through their 4.7k base
// resistors and Q2 charges the pin; about 1 us. 12 V off: Q2's stored charge leaves through R5
// (10k) before R7 (10k) or D1 takes the pin down; about 2 us. 5 V comes through R6 and D1
// (a diode drop below the Arduino's 5 V), and R7 holds the pin at 0 V otherwise.
constexpr double kRiseNs = 1'000, kFallNs = 2'000, kRst5RiseNs = 100;
constexpr double kRst5Volts = 4.4;
// The chip reads RST as the logic high of its read modes between these (0.7 VCC up to VCC +
// 0.5 V); below it is reset, above it the programming voltage is on its way in or out, and P1
// stays with the board whatever the switches say.
constexpr double kRstReadLowest = 3.5, kRstReadHighest = 5.5;

const char* modeName(Mode m) {
    switch (m) {
    case Mode::WriteCode:
        return "write code data";
    case Mode::ReadCode:
        return "read code data";
    case Mode::WriteLock1:
        return "write lock bit 1";
    case Mode::WriteLock2:
        return "write lock bit 2";
    case Mode::ChipErase:
        return "chip erase";
    case Mode::ReadSignature:
        return "read signature";
    case Mode::None:
        break;
    }
    return "no mode";
}

std::string format(const char* fmt, double a = 0, double b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// P1 as the chip sees it: undriven lines are held high by the pull-ups
uint8_t seen(const ChipInputs& in) {
    return uint8_t((in.data & in.dataDriven) | uint8_t(~in.dataDriven));
}

} // namespace

At89Chip::At89Chip(int sizeBytes) : flash_(size_t(sizeBytes), 0xFF) {}

At89Chip::At89Chip(Part part) : At89Chip(part == Part::C1051 ? 1024 : part == Part::C4051 ? 4096 : 2048) {
    if (part == Part::S2051 || part == Part::S4051)
        serial_ = std::make_unique<At89SerialChip>(part == Part::S4051 ? 4096 : 2048);
}

At89Chip::~At89Chip() = default;

std::optional<Part> partNamed(const char* name) {
    const struct {
        const char* name;
        Part part;
    } parts[] = {{"1051", Part::C1051},
                 {"2051", Part::C2051},
                 {"4051", Part::C4051},
                 {"s2051", Part::S2051},
                 {"s4051", Part::S4051}};
    for (const auto& p : parts)
        if (std::string(name) == p.name)
            return p.part;
    return std::nullopt;
}

uint8_t At89Chip::deviceCode() const {
    if (serial_)
        return serial_->deviceCode();
    // the signature byte at 001H (doc0366, doc0368)
    return flash_.size() > 2048 ? 0x41 : flash_.size() > 1024 ? 0x21 : 0x11;
}

int At89Chip::lockLevel() const {
    if (serial_)
        return serial_->lockLevel();
    return lb2_ ? 2 : lb1_ ? 1 : 0;
}

std::vector<uint8_t>& At89Chip::flash() {
    return serial_ ? serial_->flash() : flash_;
}

const std::vector<std::string>& At89Chip::violations() const {
    return serial_ ? serial_->violations() : violations_;
}

const ChipStats& At89Chip::stats() const {
    return serial_ ? serial_->stats() : stats_;
}

void At89Chip::setVppRail(double volts) {
    rail_ = volts;
    if (serial_)
        serial_->setVppRail(volts);
}

double At89Chip::rstVolts(int64_t now) const {
    if (serial_)
        return serial_->rstVolts(now);
    const double target = in_.rst == Rst::Vpp ? rail_ : in_.rst == Rst::High ? kRst5Volts : 0.0;
    const double tau = target <= rstFrom_ ? kFallNs : in_.rst == Rst::Vpp ? kRiseNs : kRst5RiseNs;
    return target + (rstFrom_ - target) * std::exp(-double(now - rstSince_) / tau);
}

Mode At89Chip::decode(const ChipInputs& in) {
    const int code = (in.p33 ? 8 : 0) | (in.p34 ? 4 : 0) | (in.p35 ? 2 : 0) | (in.p37 ? 1 : 0);
    switch (code) {
    case 0b0111:
        return Mode::WriteCode;
    case 0b0011:
        return Mode::ReadCode;
    case 0b1111:
        return Mode::WriteLock1;
    case 0b1100:
        return Mode::WriteLock2;
    case 0b1000:
        return Mode::ChipErase;
    case 0b0000:
        return Mode::ReadSignature;
    default:
        return Mode::None;
    }
}

void At89Chip::violate(int64_t now, const std::string& what) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "t=%.6f s: ", double(now) / 1e9);
    violations_.push_back(stamp + what);
}

// With LB2 programmed the datasheet disables verify: the chip leaves P1 alone in read code
// mode, so the board reads its pull-ups (FF). The signature stays readable.
bool At89Chip::drivesData(const ChipInputs& in) const {
    const Mode m = decode(in);
    return in.rst == Rst::High && in.prog && ((m == Mode::ReadCode && !lb2_) || m == Mode::ReadSignature);
}

bool At89Chip::clockOnly(bool level, int64_t now) {
    if (!serial_)
        return false;
    serial_->clock(level, now);
    return true;
}

bool At89Chip::rstReads(int64_t now) const {
    const double rst = rstVolts(now);
    return rst >= kRstReadLowest && rst <= kRstReadHighest;
}

// When RST/VPP, on its way to the switch's level, crosses `volts`; -1 when it does not.
int64_t At89Chip::rstCrosses(double volts) const {
    const double target = in_.rst == Rst::Vpp ? rail_ : in_.rst == Rst::High ? kRst5Volts : 0.0;
    if ((rstFrom_ - volts) * (target - volts) >= 0)
        return -1; // both on the same side: no crossing
    const double tau = target <= rstFrom_ ? kFallNs : in_.rst == Rst::Vpp ? kRiseNs : kRst5RiseNs;
    return rstSince_ + int64_t(std::ceil(tau * std::log((rstFrom_ - target) / (volts - target)))) + 1;
}

void At89Chip::setInputs(const ChipInputs& in, int64_t now) {
    if (serial_) {
        serial_->setInputs(in, now);
        return;
    }
    const ChipInputs old = in_;
    if (in.rst != old.rst) {
        rstFrom_ = rstVolts(now);
        rstSince_ = now;
    }
    in_ = in;

    if (in.readyDriven && !old.readyDriven)
        violate(now, "the board drives P3.1 (RDY/BSY), which is the chip's output");

    if (in.rst != old.rst) {
        if (pulsing_)
            violate(now, "RST/VPP changed during a PROG pulse");
        if (old.rst == Rst::Low) {
            if (now - poweredAt_ < kPowerUp)
                violate(now, format("RST raised %.3f ms after power-up; RST and XTAL1 stay low for more than 10 ms",
                                    double(now - poweredAt_) / 1e6));
            if (in.rst == Rst::Vpp)
                violate(now, "12 V applied to RST straight from 0 V; RST goes to 5 V first");
            counter_ = 0; // the rising edge of RST
        }
        if (in.rst == Rst::Vpp) {
            vppOn_ = now;
            if (!in.prog)
                violate(now, "12 V applied while PROG is low");
            const Mode m = decode(in);
            const bool p34High = m == Mode::WriteCode || m == Mode::WriteLock1 || m == Mode::WriteLock2;
            if (p34High && now - p34Changed_ < kEnableToVpp)
                violate(now, format("12 V applied %.0f ns after P3.4 rose; tEHSH is 1 us", double(now - p34Changed_)));
        }
        if (old.rst == Rst::Vpp) {
            if (!pulsing_ && progRose_ >= 0 && now - progRose_ < kVppHold)
                violate(now,
                        format("12 V removed %.1f us after PROG rose; tGHSL is 10 us", double(now - progRose_) / 1e3));
        }
        outputsMoved_ = now;
    }

    const bool modeChanged = in.p33 != old.p33 || in.p34 != old.p34 || in.p35 != old.p35 || in.p37 != old.p37;
    if (in.p34 != old.p34)
        p34Changed_ = now;
    if (modeChanged) {
        outputsMoved_ = now;
        if (pulsing_)
            violate(now, "mode pins changed during a PROG pulse");
    }

    if (seen(in) != seen(old)) {
        dataChanged_ = now;
        if (pulsing_ && pulseMode_ == Mode::WriteCode)
            violate(now, "P1 data changed during the PROG pulse");
        else if (!pulsing_ && pulseMode_ == Mode::WriteCode && progRose_ >= 0 && now - progRose_ < kDataHold)
            violate(now, format("P1 data changed %.0f ns after PROG rose; tGHDX is 1 us", double(now - progRose_)));
    }

    if (in.xtal1 && !old.xtal1) {
        xtalRose_ = now;
        if (in.rst == Rst::Low) {
            violate(now, "XTAL1 pulsed while RST is low: the chip would run its program");
        } else {
            if (busy(now))
                violate(now, "XTAL1 pulsed during a byte write; RDY/BSY is still low");
            else if (busyUntil_ >= 0 && now - busyUntil_ < kReadyToIncrement)
                violate(now, format("XTAL1 pulsed %.0f ns after RDY; tBHIH is 1 us", double(now - busyUntil_)));
            counter_ = uint16_t((counter_ + 1) % flash_.size());
            outputsMoved_ = now;
        }
    }
    if (!in.xtal1 && old.xtal1 && xtalRose_ >= 0 && now - xtalRose_ < kIncrementHigh)
        violate(now, format("XTAL1 high for %.0f ns; tIHIL is 200 ns", double(now - xtalRose_)));

    if (!in.prog && old.prog)
        progFell(now);
    if (in.prog && !old.prog)
        progRose(now);

    const bool both = drivesData(in) && in.dataDriven != 0;
    if (both && !contention_)
        violate(now, "P1 driven by the board and by the chip at once");
    contention_ = both;
}

void At89Chip::insert(bool blank, const ChipInputs& in, int64_t now) {
    if (serial_) {
        serial_->insert(blank, in, now);
        return;
    }
    if (blank) {
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        lb1_ = lb2_ = false;
    }
    in_ = in;
    poweredAt_ = now;
    counter_ = 0;
    busyFrom_ = busyUntil_ = progRose_ = xtalRose_ = vppOn_ = -1;
    pulsing_ = contention_ = false;
    rstFrom_ = 0;
    rstSince_ = now;
    pulseMode_ = Mode::None;
}

void At89Chip::progFell(int64_t now) {
    if (in_.rst == Rst::Low)
        return; // the chip is out of programming: P3.2 is an ordinary input
    if (in_.rst == Rst::High) {
        violate(now, std::string("PROG pulse with RST at 5 V in mode ") + modeName(decode(in_)) +
                         "; programming takes 12 V");
        return;
    }
    if (now - vppOn_ < kVppSetup)
        violate(now, format("PROG fell %.1f us after 12 V; tSHGL is 10 us", double(now - vppOn_) / 1e3));
    // outside its programming voltage the chip takes neither a byte nor an erase
    const double volts = rstVolts(now);
    pulseVoid_ = volts < kVppLowest || volts > kVppHighest;
    if (pulseVoid_)
        violate(now, format("PROG fell with RST/VPP at %.2f V; programming takes 11.5 to 12.5 V", volts));
    if (busy(now))
        violate(now, "PROG pulse during a byte write; RDY/BSY is still low");
    const Mode m = decode(in_);
    switch (m) {
    case Mode::WriteCode:
        if (now - dataChanged_ < kDataSetup)
            violate(now, format("PROG fell %.0f ns after the data; tDVGL is 1 us", double(now - dataChanged_)));
        break;
    case Mode::ChipErase:
    case Mode::WriteLock1:
    case Mode::WriteLock2:
        break;
    default:
        violate(now, std::string("PROG pulse at 12 V in mode ") + modeName(m));
        break;
    }
    pulsing_ = true;
    progFell_ = now;
    pulseMode_ = m;
    pulseData_ = seen(in_);
}

void At89Chip::progRose(int64_t now) {
    if (!pulsing_)
        return;
    pulsing_ = false;
    progRose_ = now;
    const int64_t width = now - progFell_;
    const bool lockBit = pulseMode_ == Mode::WriteLock1 || pulseMode_ == Mode::WriteLock2;
    if (pulseVoid_) {
        // no cell changed, so no self-timed write follows
    } else if (pulseMode_ == Mode::WriteCode && lb1_) {
        ++stats_.ignoredWrites; // further programming is disabled
    } else if (pulseMode_ == Mode::WriteCode || lockBit) {
        if (width < kProgMin || width > kProgMax)
            violate(now, format("PROG pulse of %.1f us; tGLGH is 1 to 110 us", double(width) / 1e3));
        if (pulseMode_ == Mode::WriteLock1)
            lb1_ = true;
        else if (pulseMode_ == Mode::WriteLock2)
            lb2_ = true;
        else {
            flash_[counter_] &= pulseData_;
            faultsAfterProgramming(counter_);
        }
        if (!lockBit) {
            lastWritten_ = pulseData_;
            ++stats_.bytesProgrammed;
        }
        // a lock bit is a flash cell too: the same self-timed write, RDY/BSY low meanwhile
        busyFrom_ = now + kBusyDelay;
        busyUntil_ = busyFrom_ + kWriteCycle;
        stats_.writeCycleNs += kWriteCycle;
    } else if (pulseMode_ == Mode::ChipErase) {
        stats_.eraseNs += width;
        if (width < kErasePulse) {
            violate(now, format("chip erase pulse of %.3f ms; it takes 10 ms", double(width) / 1e6));
        } else {
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            lb1_ = lb2_ = false;
            rowProgrammed_.assign(rowProgrammed_.size(), false);
            ++stats_.erases;
        }
    }
}

std::optional<uint8_t> At89Chip::dataOut(int64_t now) const {
    if (serial_)
        return serial_->dataOut(now);
    if (!drivesData(in_) || !rstReads(now))
        return std::nullopt;
    uint8_t v;
    if (decode(in_) == Mode::ReadSignature)
        v = counter_ == 0 ? 0x1E : counter_ == 1 ? deviceCode() : 0xFF;
    else if (busy(now))
        v = uint8_t(~lastWritten_); // data polling: the complement until the write is done
    else
        v = flash_[counter_];
    if (now < outputsMoved_ + kDataValid)
        v = uint8_t(~v); // not valid yet: whatever is read this early is wrong
    return v;
}

bool At89Chip::ready(int64_t now) const {
    if (serial_)
        return true; // P3.1 is an ordinary pin in serial programming: its pull-up
    return !(now >= busyFrom_ && now < busyUntil_);
}

int64_t At89Chip::nextChange(int64_t now) const {
    if (serial_)
        return -1; // MISO moves only with SCK
    int64_t next = -1;
    for (int64_t t :
         {busyFrom_, busyUntil_, outputsMoved_ + kDataValid, rstCrosses(kRstReadLowest), rstCrosses(kRstReadHighest)})
        if (t > now && (next < 0 || t < next))
            next = t;
    return next;
}

// The faults: apart from the datasheet's chip, so that the rest of the model stays as it is.
namespace {
constexpr size_t kRowBytes = 16;
} // namespace

void At89Chip::stickBits(uint16_t address, uint8_t mask) {
    if (serial_) {
        serial_->stickBits(address, mask);
        return;
    }
    stuck_.resize(flash_.size(), 0);
    stuck_[address % flash_.size()] |= mask;
    flash_[address % flash_.size()] |= mask;
}

void At89Chip::clearFaults() {
    if (serial_)
        serial_->clearFaults();
    stuck_.clear();
    disturb_ = false;
    rowProgrammed_.clear();
}

void At89Chip::faultsAfterProgramming(uint16_t address) {
    if (!stuck_.empty())
        flash_[address] |= stuck_[address];
    if (!disturb_)
        return;
    rowProgrammed_.resize(flash_.size() / kRowBytes, false);
    const size_t row = address / kRowBytes;
    rowProgrammed_[row] = true;
    if (row > 0 && rowProgrammed_[row - 1])
        flash_[(row - 1) * kRowBytes] &= 0xFE;
}

} // namespace board
