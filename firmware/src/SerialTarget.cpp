#include "SerialTarget.h"

#include "Pins.h"

#include <avr/io.h>
#include <avr/wdt.h>
#include <util/delay.h>

namespace serialtarget {

namespace {

// The serial lines on P1: MOSI P1.5 (PD7), MISO P1.6 (PB0), SCK P1.7 (PB1).
constexpr uint8_t kMosi = _BV(PD7);
constexpr uint8_t kMiso = _BV(PB0);
constexpr uint8_t kSck = _BV(PB1);

// The datasheet's serial programming characteristics, in XTAL1 clocks and in time, each with a
// margin. SCK high and low each at least 8 clocks (tSHSL, tSLSH), which also covers MOSI's setup
// (tOVSH, 1 clock) and hold (tSHOX, 2 clocks).
constexpr uint8_t kSckHalfClocks = 10;
// After RST rises: the clock and 10 ms before the first instruction, SCK low for at least 64
// clocks of it.
constexpr uint8_t kPowerUpClocks = 100;
constexpr double kPowerUpMs = 11;
// tSWC: a byte or lock write takes 64 clocks and 400 us.
constexpr uint8_t kWriteClocks = 80;
constexpr double kWriteUs = 450;
// tERASE: 500 ms.
constexpr uint8_t kEraseSteps = 11; // of 50 ms, the watchdog fed between them
constexpr double kEraseStepMs = 50;

constexpr uint8_t kEnableEcho = 0x69; // the fourth byte's answer to "Programming Enable"

bool active = false; // enable() took the serial lines

// `n` periods on XTAL1 at 3.2 MHz (high one CPU cycle, low four: the loop), PORTC's other lines as they
// are: no interrupt writes PORTC, so it may be written whole.
void clocks(uint8_t n) {
    const uint8_t low = uint8_t(PORTC & ~pins::kXtal1);
    const uint8_t high = uint8_t(low | pins::kXtal1);
    asm volatile("1: out %[port], %[high]\n\t"
                 "out %[port], %[low]\n\t"
                 "dec %[n]\n\t"
                 "brne 1b\n\t"
                 : [n] "+r"(n)
                 : [port] "I"(_SFR_IO_ADDR(PORTC)), [high] "r"(high), [low] "r"(low));
}

// One byte each way, most significant bit first: the chip takes MOSI on SCK's rise and moves
// MISO on its fall.
uint8_t transfer(uint8_t out) {
    uint8_t in = 0;
    for (uint8_t bit = 0; bit < 8; ++bit) {
        if (out & 0x80)
            PORTD |= kMosi;
        else
            PORTD &= uint8_t(~kMosi);
        out = uint8_t(out << 1);
        clocks(kSckHalfClocks);
        PORTB |= kSck;
        clocks(kSckHalfClocks);
        in = uint8_t((in << 1) | ((PINB & kMiso) ? 1 : 0));
        PORTB &= uint8_t(~kSck);
    }
    return in;
}

// A 4-byte instruction; the chip's answer in the fourth byte. A read of many rows asked ahead
// never waits for the host, so the watchdog is fed here: 200 us an instruction adds up.
uint8_t instruction(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    wdt_reset();
    transfer(a);
    transfer(b);
    transfer(c);
    return transfer(d);
}

// The self-timed write of a byte or a lock bit, with its clocks.
void writeCycle() {
    clocks(kWriteClocks);
    _delay_us(kWriteUs);
}

uint8_t lockBits() {
    // "xxx LB3 LB2 LB1 xx": a programmed lock bit reads 1
    const uint8_t v = instruction(0x24, 0, 0, 0);
    return uint8_t((v >> 2) & 0x03);
}

} // namespace

bool enable() {
    active = true;
    // P1 let go but for MOSI and SCK, both low; RST to 5 V; XTAL1 ours
    pins::releaseData();
    PORTD &= uint8_t(~kMosi);
    DDRD |= kMosi;
    PORTB &= uint8_t(~kSck);
    DDRB |= kSck;
    pins::setC(pins::kXtal1, false);
    pins::setC(pins::kRst5, true);
    clocks(kPowerUpClocks);
    _delay_ms(kPowerUpMs);
    clocks(kPowerUpClocks);
    return instruction(0xAC, 0x53, 0, 0) == kEnableEcho;
}

void end() {
    if (!active)
        return;
    active = false;
    pins::setC(pins::kRst5, false);
    _delay_us(10); // RST/VPP down through R7 before the lines float
}

uint8_t signature(uint8_t address) {
    return instruction(0x28, 0, address, 0);
}

uint8_t read(uint16_t address) {
    return instruction(0x20, uint8_t(address >> 8), uint8_t(address), 0);
}

void write(uint16_t address, uint8_t data) {
    instruction(0x40, uint8_t(address >> 8), uint8_t(address), data);
    writeCycle();
}

void erase() {
    instruction(0xAC, 0x80, 0, 0);
    for (uint8_t i = 0; i < kEraseSteps; ++i) {
        wdt_reset();
        _delay_ms(kEraseStepMs);
    }
    clocks(kWriteClocks);
}

bool lock(uint8_t level) {
    // lock mode 2 (LB1), then mode 3 (LB2): "1110 00 B1 B2" in the second byte
    instruction(0xAC, 0xE1, 0, 0);
    writeCycle();
    if (level >= 2) {
        instruction(0xAC, 0xE2, 0, 0);
        writeCycle();
    }
    const uint8_t want = level >= 2 ? 0x03 : 0x01;
    return (lockBits() & want) == want;
}

} // namespace serialtarget
