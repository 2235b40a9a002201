#include "Serial.h"

#include <avr/io.h>
#include <avr/wdt.h>
#include <util/delay.h>

namespace serial {

void begin() {
    // double speed: 16 MHz / (8 * 17) = 117647 bit/s, 2.1 % above 115200, as the bootloader runs
    constexpr uint16_t kDivisor = uint16_t((F_CPU + BOARD_BAUD * 4UL) / (BOARD_BAUD * 8UL) - 1);
    UCSR0A = _BV(U2X0);
    UBRR0H = uint8_t(kDivisor >> 8);
    UBRR0L = uint8_t(kDivisor);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
}

void write(uint8_t c) {
    while (!(UCSR0A & _BV(UDRE0))) {
    }
    UDR0 = c;
}

void write(const char* text, uint8_t length) {
    for (uint8_t i = 0; i < length; ++i)
        write(uint8_t(text[i]));
}

uint8_t read() {
    while (!(UCSR0A & _BV(RXC0)))
        wdt_reset();
    return UDR0;
}

int16_t readWithin(uint16_t ms) {
    for (uint32_t left = uint32_t(ms) * 100; left > 0; --left) {
        if (UCSR0A & _BV(RXC0))
            return UDR0;
        wdt_reset();
        _delay_us(10);
    }
    return -1;
}

} // namespace serial
