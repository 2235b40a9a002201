/*
 * Models the serial programming interface of the family's S parts. XTAL1 rising edges count as
 * clocks while RST is up, and SCK (P1.7) and MOSI (P1.5) are read from P1 as the pull-ups leave
 * it. Each SCK rise shifts one bit into a four-byte instruction, and the 32nd bit runs execute,
 * which accepts nothing before Programming Enable and then changes the flash, the lock bits and
 * the busy time. The answer to a read instruction comes from the first three bytes and goes out on
 * MISO (P1.6) during the fourth byte, one bit on each SCK fall. A rising edge of RST restarts the
 * interface, and every breach of the timing or sequence is appended to the violations with its
 * time.
 */
#include "At89SerialChip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace board {

namespace {

// The datasheet's serial programming characteristics: in XTAL1 clocks, and in nanoseconds.
constexpr int64_t kSckHighClocks = 8;      // tSHSL
// Both SCK times are counted in XTAL1 clocks (clocks_ since sckEdgeClocks_), not in nanoseconds.
constexpr int64_t kSckLowClocks = 8;       // tSLSH
constexpr int64_t kMosiSetupClocks = 1;    // tOVSH
constexpr int64_t kMosiHoldClocks = 2;     // tSHOX
constexpr int64_t kPowerUpNs = 10'000'000; // RST high and the clock running before the first instruction
// Checked only on the first SCK rise after RST, against clocksAtRst_.
constexpr int64_t kPowerUpClocks = 64;     // SCK low for 64 clocks after RST rises
constexpr int64_t kWriteNs = 400'000;      // tSWC: 64 clocks and 400 us
constexpr int64_t kWriteClocks = 64;
constexpr int64_t kEraseNs = 500'000'000; // tERASE
// Returned in the fourth byte of Programming Enable (AC 53), and only then.
constexpr uint8_t kEnableEcho = 0x69;

// The same RST/VPP constants and formula as the C parts' model, so the pin moves alike for both.
constexpr double kRiseNs = 1'000, kFallNs = 2'000, kRst5RiseNs = 100;
constexpr double kRst5Volts = 4.4;

std::string format(const char* fmt, double a = 0, double b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

std::string instructionText(const char* fmt, unsigned a, unsigned b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// Undriven lines read 1: data 0x00 with dataDriven 0x80 gives 0x7F, so SCK is 0 and MOSI 1.
uint8_t seen(const ChipInputs& in) {
    return uint8_t((in.data & in.dataDriven) | uint8_t(~in.dataDriven));
}
bool sck(const ChipInputs& in) {
    return (seen(in) >> 7) & 1;
}
bool mosi(const ChipInputs& in) {
    return (seen(in) >> 5) & 1;
}

} // namespace

At89SerialChip::At89SerialChip(int sizeBytes) : flash_(size_t(sizeBytes), 0xFF) {}

void At89SerialChip::violate(int64_t now, const std::string& what) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "t=%.6f s: ", double(now) / 1e9);
    violations_.push_back(stamp + what);
}

// An exponential approach from rstFrom_ to the switch's level: from 0 V toward 4.4 V with tau 100
// ns, 100 ns later gives 4.4 × (1 − e⁻¹) ≈ 2.78 V.
double At89SerialChip::rstVolts(int64_t now) const {
    const double target = in_.rst == Rst::Vpp ? rail_ : in_.rst == Rst::High ? kRst5Volts : 0.0;
    const double tau = target <= rstFrom_ ? kFallNs : in_.rst == Rst::Vpp ? kRiseNs : kRst5RiseNs;
    return target + (rstFrom_ - target) * std::exp(-double(now - rstSince_) / tau);
}

// clocks_ keeps running across an insert. sckSeen_ and clocksAtRst_ are set again only by the next
// rising edge of RST.
void At89SerialChip::insert(bool blank, const ChipInputs& in, int64_t now) {
    if (blank) {
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        lb1_ = lb2_ = false;
    }
    in_ = in;
    rstFrom_ = 0;
    rstSince_ = now;
    rstRose_ = -1;
    enabled_ = false;
    bits_ = 0;
    busyUntil_ = -1;
    busyClocks_ = clocks_;
    miso_ = true;
    contention_ = false;
}

// in_.xtal1 is stored even on a fall, so that a later setInputs compares against the right old
// level.
void At89SerialChip::clock(bool level, int64_t now) {
    const bool rose = level && !in_.xtal1;
    in_.xtal1 = level;
    if (!rose)
        return;
    if (in_.rst == Rst::Low)
        violate(now, "XTAL1 clocked while RST is low: the chip would run its program");
    else
        ++clocks_;
}

void At89SerialChip::setInputs(const ChipInputs& in, int64_t now) {
    const ChipInputs old = in_;
    if (in.rst != old.rst) {
        rstFrom_ = rstVolts(now);
        rstSince_ = now;
    }
    in_ = in;

    // Only recorded; 12 V then counts as "not low", like 5 V, for the rest of the model.
    if (in.rst == Rst::Vpp && old.rst != Rst::Vpp)
        violate(now, "12 V on RST/VPP: the AT89S parts are programmed at 5 V over their serial interface");
    if (in.rst != Rst::Low && old.rst == Rst::Low) {
        // the rising edge of RST: the serial interface starts afresh
        rstRose_ = now;
        clocksAtRst_ = clocks_;
        sckSeen_ = false;
        enabled_ = false;
        bits_ = 0;
        miso_ = true;
        // With SCK already high at the edge, the high time of its first fall is counted from here.
        if (sck(in))
            sckEdgeClocks_ = clocks_;
    }
    // Dropping RST discards a partly shifted instruction.
    if (in.rst == Rst::Low && old.rst != Rst::Low) {
        if (busy(now))
            violate(now, std::string("RST fell during ") + busyWith_ + "; the cycle is lost");
        bits_ = 0;
    }
    // Returning before the clock count keeps clocks_ to the time RST is up.
    if (in.rst == Rst::Low) {
        if (in.xtal1 && !old.xtal1)
            violate(now, "XTAL1 clocked while RST is low: the chip would run its program");
        contention_ = false;
        return; // SCK and MOSI are ordinary port pins now
    }

    if (in.xtal1 && !old.xtal1)
        ++clocks_;
    if (mosi(in) != mosi(old)) {
        if (sck(in) && clocks_ - sckEdgeClocks_ < kMosiHoldClocks)
            violate(now, format("MOSI changed %.0f XTAL1 clocks after SCK rose; tSHOX is 2 clocks",
                                double(clocks_ - sckEdgeClocks_)));
        mosiChangedClocks_ = clocks_;
    }
    if (sck(in) && !sck(old))
        sckRose(now);
    else if (!sck(in) && sck(old))
        sckFell(now);

    // contention_ keeps one stretch of contention from being reported more than once.
    const bool both = enabled_ && (in.dataDriven & 0x40) != 0;
    if (both && !contention_)
        violate(now, "P1.6 (MISO) driven by the board while the chip drives it");
    contention_ = both;
}

void At89SerialChip::sckRose(int64_t now) {
    if (!sckSeen_) {
        sckSeen_ = true;
        // rstRose_ is −1 after insert until RST rises, so this difference is then large and raises
        // nothing.
        if (now - rstRose_ < kPowerUpNs)
            violate(now, format("the first SCK pulse %.3f ms after RST rose; the chip wants the clock and 10 ms first",
                                double(now - rstRose_) / 1e6));
        if (clocks_ - clocksAtRst_ < kPowerUpClocks)
            violate(now, format("SCK rose %.0f XTAL1 clocks after RST; it stays low for 64",
                                double(clocks_ - clocksAtRst_)));
    } else if (clocks_ - sckEdgeClocks_ < kSckLowClocks) {
        violate(now, format("SCK low for %.0f XTAL1 clocks; tSLSH is 8", double(clocks_ - sckEdgeClocks_)));
    }
    if (clocks_ - mosiChangedClocks_ < kMosiSetupClocks)
        violate(now, "MOSI changed less than one XTAL1 clock before SCK rose (tOVSH)");
    if (busy(now))
        violate(now, std::string("an instruction clocked in during ") + busyWith_);
    sckEdgeClocks_ = clocks_;
    // bits_ / 8 picks the byte, and the bit enters most significant first: bits 0 to 7 fill
    // bytes_[0], bits 24 to 31 fill bytes_[3].
    uint8_t& b = bytes_[bits_ / 8];
    b = uint8_t((b << 1) | (mosi(in_) ? 1 : 0));
    ++bits_;
    // Resetting after execute lets the next instruction start at bytes_[0].
    if (bits_ == 32) {
        execute(now);
        bits_ = 0;
    }
}

void At89SerialChip::sckFell(int64_t now) {
    if (clocks_ - sckEdgeClocks_ < kSckHighClocks)
        violate(now, format("SCK high for %.0f XTAL1 clocks; tSHSL is 8", double(clocks_ - sckEdgeClocks_)));
    sckEdgeClocks_ = clocks_;
    // MISO moves on SCK's fall: the fourth byte's bits, most significant first
    miso_ = bits_ >= 24 ? ((answer() >> (31 - bits_)) & 1) != 0 : true;
}

uint8_t At89SerialChip::answer() const {
    // The address wraps to the flash: 0x1234 on a 4096-byte part reads 0x0234.
    const uint16_t address = uint16_t(((bytes_[1] << 8) | bytes_[2]) % flash_.size());
    switch (bytes_[0]) {
    case 0xAC:
        return bytes_[1] == 0x53 ? kEnableEcho : 0xFF;
    case 0x20: // read code memory, byte mode; LB2 disables it
        return !enabled_ ? 0xFF : lb2_ ? 0xFF : flash_[address];
    case 0x28: // signature bytes: 000H the maker, 001H the device
        return !enabled_ ? 0xFF : bytes_[2] == 0 ? 0x1E : bytes_[2] == 1 ? deviceCode() : 0xFF;
    // LB2 appears as bit 3 and LB1 as bit 2; every other bit reads 0.
    case 0x24: // lock bits, a programmed bit reads 1: "xxx LB3 LB2 LB1 xx"
        return !enabled_ ? 0xFF : uint8_t((lb2_ ? 0x08 : 0) | (lb1_ ? 0x04 : 0));
    default:
        return 0xFF;
    }
}

void At89SerialChip::execute(int64_t now) {
    const uint8_t op = bytes_[0];
    // Before Enable, every other instruction is recorded and has no effect.
    if (!enabled_) {
        if (op == 0xAC && bytes_[1] == 0x53)
            enabled_ = true;
        else
            violate(now, instructionText("instruction %02X before Programming Enable", op));
        return;
    }
    const uint16_t address = uint16_t(((bytes_[1] << 8) | bytes_[2]) % flash_.size());
    // Byte writes and lock writes share this busy period of 400 us and 64 clocks.
    const auto selfTimed = [&](const char* what) {
        busyUntil_ = now + kWriteNs;
        busyClocks_ = clocks_ + kWriteClocks;
        busyWith_ = what;
        stats_.writeCycleNs += kWriteNs;
    };
    switch (op) {
    case 0x20:
    case 0x28:
    case 0x24:
        return; // the answer went out in the fourth byte
    case 0x40:
        // Under LB1 the byte is not written, but the chip still goes busy for the self-timed
        // cycle.
        if (lb1_) {
            ++stats_.ignoredWrites; // lock bit 1: further programming is disabled
        } else {
            // Programming can only clear bits; stuck bits are forced back to 1 afterwards.
            flash_[address] &= bytes_[3];
            if (!stuck_.empty())
                flash_[address] |= stuck_[address];
            ++stats_.bytesProgrammed;
        }
        selfTimed("a byte write (tSWC: 64 clocks and 400 us)");
        return;
    case 0xAC:
        if (bytes_[1] == 0x53)
            return; // Programming Enable again
        // Any second byte of the form 100x xxxx erases. busyClocks_ stays at clocks_, so the
        // erase's busy time is only its 500 ms.
        if ((bytes_[1] & 0xE0) == 0x80) {
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            lb1_ = lb2_ = false;
            ++stats_.erases;
            stats_.eraseNs += kEraseNs;
            busyUntil_ = now + kEraseNs;
            busyClocks_ = clocks_;
            busyWith_ = "the chip erase (tERASE: 500 ms)";
            return;
        }
        if ((bytes_[1] & 0xFC) == 0xE0) {
            // E0 to E3 give modes 1 to 4; mode 1 changes no bit but still starts the self-timed
            // cycle.
            const int mode = (bytes_[1] & 0x03) + 1; // "1110 00 B1 B2": mode 1 to 3
            if (mode == 2) {
                lb1_ = true;
            } else if (mode == 3) {
                if (!lb1_)
                    violate(now, "lock mode 3 before mode 2; the datasheet sets them in order");
                lb2_ = true;
            } else if (mode == 4) {
                violate(now, "lock mode 4: these parts have two lock bits");
            }
            selfTimed("a lock bit write (tSWC)");
            return;
        }
        break;
    default:
        break;
    }
    // Reached only through the breaks: opcodes and AC variants not handled above.
    violate(now, instructionText("instruction %02X %02X that the chip does not know", op, bytes_[1]));
}

std::optional<uint8_t> At89SerialChip::dataOut(int64_t) const {
    if (in_.rst == Rst::Low)
        return std::nullopt;
    // Only P1.6 carries MISO: low gives 0xBF. The other lines are reported high while RST is up.
    return uint8_t(miso_ ? 0xFF : 0xBF);
}

void At89SerialChip::stickBits(uint16_t address, uint8_t mask) {
    // The flash byte is set at once, so a read finds the fault even before any write.
    stuck_.resize(flash_.size(), 0);
    stuck_[address % flash_.size()] |= mask;
    flash_[address % flash_.size()] |= mask;
}

} // namespace board
