#pragma once

// Where the chip in the socket is wired to the Arduino (docs/board.md has the drawing).
//
//   P1.0..P1.5  D2..D7   PD2..PD7   data, each with a 10k pull-up
//   P1.6..P1.7  D8..D9   PB0..PB1
//   P3.2 PROG   D10      PB2
//   P3.4        D11      PB3
//   P3.5, P3.7  D12      PB4        always equal in the modes the board uses
//   P3.3        D13      PB5        the LED pin: the bootloader blinks it while RST is low
//   XTAL1       A0       PC0        10k pull-down
//   P3.1 RDY    A1       PC1        input, 10k pull-up
//   RST 5 V     A2       PC2        through a diode onto RST/VPP (10k pull-down)
//   RST 12 V    A3       PC3        the transistor pair that switches 12 V onto RST/VPP
//   12 V sense  A4       ADC4       100k / 8.2k divider
//   5 V sense   A5       ADC5       47k / 10k divider
#include <avr/io.h>
#include <stdint.h>

namespace pins {

constexpr uint8_t kDataD = 0xFC; // PD2..PD7
constexpr uint8_t kDataB = 0x03; // PB0..PB1

constexpr uint8_t kProg = _BV(PB2);
constexpr uint8_t kP34 = _BV(PB3);
constexpr uint8_t kP3557 = _BV(PB4);
constexpr uint8_t kP33 = _BV(PB5);
constexpr uint8_t kModeB = kP34 | kP3557 | kP33;

constexpr uint8_t kXtal1 = _BV(PC0);
constexpr uint8_t kReady = _BV(PC1);
constexpr uint8_t kRst5 = _BV(PC2);
constexpr uint8_t kVpp = _BV(PC3);

constexpr uint8_t kAdcVpp = 4;
constexpr uint8_t kAdcVcc = 5;

// The byte on P1: the level goes out before the direction, so no line glitches.
inline __attribute__((always_inline)) void driveData(uint8_t b) {
    PORTD = uint8_t((PORTD & ~kDataD) | uint8_t(b << 2));
    PORTB = uint8_t((PORTB & ~kDataB) | uint8_t(b >> 6));
    DDRD |= kDataD;
    DDRB |= kDataB;
}

// P1 back to inputs without pull-ups: the board's resistors hold it, the chip may drive it.
inline __attribute__((always_inline)) void releaseData() {
    DDRD &= uint8_t(~kDataD);
    DDRB &= uint8_t(~kDataB);
    PORTD &= uint8_t(~kDataD);
    PORTB &= uint8_t(~kDataB);
}

inline uint8_t readData() {
    return uint8_t((PIND >> 2) | (PINB << 6));
}

inline bool ready() {
    return (PINC & kReady) != 0;
}

// An output pin of port B or C, set to a level.
inline __attribute__((always_inline)) void setB(uint8_t mask, bool high) {
    if (high)
        PORTB |= mask;
    else
        PORTB &= uint8_t(~mask);
    DDRB |= mask;
}
inline __attribute__((always_inline)) void setC(uint8_t mask, bool high) {
    if (high)
        PORTC |= mask;
    else
        PORTC &= uint8_t(~mask);
    DDRC |= mask;
}
inline __attribute__((always_inline)) void floatB(uint8_t mask) {
    DDRB &= uint8_t(~mask);
    PORTB &= uint8_t(~mask);
}

} // namespace pins
