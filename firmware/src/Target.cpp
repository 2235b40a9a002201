#include "Target.h"

#include "Pins.h"
#include "SerialTarget.h"
#include "Voltages.h"

#include <avr/wdt.h>
#include <util/delay.h>

namespace target {

namespace {

// Times from the datasheet's programming characteristics, each with a margin.
#ifdef BOARD_NO_VPP_SETTLE
constexpr double kVppSetupUs = 0; // a test build: PROG falls before RST/VPP has reached 12 V
#else
constexpr double kVppSetupUs = 15; // tSHGL 10 us: 12 V before PROG falls
#endif
constexpr double kVppHoldUs = 15;       // tGHSL 10 us: 12 V after PROG rises
constexpr double kProgPulseUs = 5;      // tGLGH 1..110 us
constexpr double kEnableToVppUs = 2;    // tEHSH 1 us: P3.4 high before 12 V
constexpr double kDataSetupUs = 2;      // tDVGL 1 us
constexpr double kDataValidUs = 2;      // tELQV 1 us
constexpr double kIncrementHighUs = 1;  // tIHIL 200 ns
constexpr double kEraseMs = 11;         // chip erase: PROG low for 10 ms
constexpr uint16_t kBusyBoundUs = 5000; // tWC is 2 ms at most

Mode current = Mode::ReadCode;
// An AT89S part answered in the socket: the operations go over its serial interface, the
// counter is ours.
bool serial = false;
uint16_t address = 0;

bool readsP1(Mode m) {
    return m == Mode::ReadCode || m == Mode::ReadSignature;
}

// P3.3, P3.4 and P3.5/P3.7 as the table of programming modes gives them.
void setModePins(Mode m) {
    const bool lockBit = m == Mode::WriteLock1 || m == Mode::WriteLock2;
    const bool p33 = m == Mode::ChipErase || lockBit;
    const bool p34 = m == Mode::WriteCode || lockBit;
    const bool p3557 = m == Mode::ReadCode || m == Mode::WriteCode || m == Mode::WriteLock1;
    pins::setB(pins::kP33, p33);
    pins::setB(pins::kP34, p34);
    pins::setB(pins::kP3557, p3557);
}

// Switches modes with PROG high and RST at 5 V. P1 changes hands without both sides driving it:
// the board lets go before the chip drives, and the chip stops before the board drives.
void setMode(Mode m) {
    if (readsP1(m))
        pins::releaseData();
    setModePins(m);
    current = m;
    _delay_us(kDataValidUs);
}

void vpp(bool on) {
    pins::setC(pins::kVpp, on);
}

void prog(bool high) {
    pins::setB(pins::kProg, high);
}

// The microseconds (at least) until RDY/BSY came back, or kBusyBoundUs when it never did.
uint16_t waitReady() {
    uint16_t us = 0;
    for (; us < kBusyBoundUs; ++us) {
        if (pins::ready())
            break;
        _delay_us(1);
    }
    return us;
}

// 12 V on RST, one PROG pulse, then the self-timed write; the 12 V stays on for the caller.
bool programPulse() {
    vpp(true);
    _delay_us(kVppSetupUs);
    prog(false);
    _delay_us(kProgPulseUs);
    prog(true);
    // RDY/BSY falls 50 ns after PROG rises and comes back when the self-timed write is done
    _delay_us(1);
    const uint16_t waited = waitReady();
    // tGHSL counts from PROG's rise: a write cycle of a millisecond has already held the 12 V
    // long enough, a byte cycle at a time
    if (waited < uint16_t(kVppHoldUs)) // an integer compare: no float arithmetic on the AVR
        _delay_us(kVppHoldUs);
    return waited < kBusyBoundUs;
}

void parallelBegin(Mode mode);

// One lock bit: its mode, then a pulse as for a byte.
bool lockBit(Mode mode) {
    parallelBegin(mode);
    _delay_us(kEnableToVppUs);
    const bool done = programPulse();
    safeState();
    return done;
}

} // namespace

void safeState() {
    serial = false;
    serialtarget::end();
    vpp(false);
    _delay_us(kVppHoldUs);
    pins::floatB(pins::kProg | pins::kModeB);
    pins::releaseData();
    pins::setC(pins::kRst5, false);
    pins::setC(pins::kXtal1, false);
    DDRC &= uint8_t(~pins::kReady);
    PORTC &= uint8_t(~pins::kReady);
}

namespace {

void parallelBegin(Mode mode) {
    safeState();
    _delay_us(10);
    // step 2 of the algorithm: RST and PROG high; the rising edge of RST clears the counter
    prog(true);
    pins::setC(pins::kRst5, true);
    _delay_us(10);
    setMode(mode);
}

// Which kind of chip is in the socket. A C part gives its maker's code in the parallel
// signature mode; an S part in reset leaves P1 to the pull-ups there, as an empty socket does,
// and only then is the serial interface tried. 12 V never comes near a chip before this.
bool serialChip() {
    parallelBegin(Mode::ReadSignature);
    const uint8_t maker = read();
    safeState();
    if (maker != 0xFF)
        return false;
    if (serialtarget::enable())
        return true;
    safeState();
    return false;
}

} // namespace

void begin(Mode mode) {
    serial = serialChip();
    address = 0;
    current = mode;
    if (!serial)
        parallelBegin(mode);
}

bool voltageFits() {
    return serialChip() || voltages::programmingVoltageGood();
}

uint8_t read() {
    if (serial)
        return current == Mode::ReadSignature ? serialtarget::signature(uint8_t(address)) : serialtarget::read(address);
    // every step that moves the chip's output (its mode, the counter) waits tELQV itself
    return pins::readData();
}

void advance() {
    if (serial) {
        ++address;
        return;
    }
    pins::setC(pins::kXtal1, true);
    _delay_us(kIncrementHighUs);
    pins::setC(pins::kXtal1, false);
    _delay_us(kDataValidUs);
}

bool write(uint8_t data) {
    if (serial) {
        // Programming only clears bits, so the read after the write tells all a read before it
        // would: a byte that needs a bit back at 1 reads back other than sent. An FF needs no
        // write at all.
        if (data != 0xFF)
            serialtarget::write(address, data);
        wdt_reset();
        return serialtarget::read(address) == data;
    }
    const Mode back = current;
    if (back != Mode::ReadCode)
        setMode(Mode::ReadCode);
    const uint8_t old = read();
    if (old == data)
        return true;
    if ((old & data) != data)
        return false; // a bit the chip holds at 0 and the byte needs at 1: only an erase sets it

    setMode(Mode::WriteCode);
    pins::driveData(data);
    _delay_us(kDataSetupUs); // also covers tEHSH: P3.4 went high in setMode
    const bool done = programPulse();
    vpp(false);
    wdt_reset();
    if (!done)
        return false;
    // the datasheet's verify after each byte: done only when it reads back as sent; its 4 us
    // also keep the next XTAL1 pulse tBHIH (1 us) after RDY
    setMode(Mode::ReadCode);
    return read() == data;
}

void erase() {
    if (serialChip()) {
        serialtarget::erase();
        safeState();
        return;
    }
    parallelBegin(Mode::ChipErase);
    _delay_us(kEnableToVppUs);
    vpp(true);
    _delay_us(kVppSetupUs);
    prog(false);
    _delay_ms(kEraseMs);
    prog(true);
    _delay_us(kVppHoldUs);
    safeState();
}

bool lock(uint8_t level) {
    if (serialChip()) {
        const bool done = serialtarget::lock(level);
        safeState();
        return done;
    }
    if (!lockBit(Mode::WriteLock1))
        return false;
    return level < 2 || lockBit(Mode::WriteLock2);
}

} // namespace target
