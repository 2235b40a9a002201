#pragma once

// The serial line to the host: 8 data bits, no parity, one stop bit, polled.
#include <stdint.h>

namespace serial {

void begin();
void write(uint8_t c);
void write(const char* text, uint8_t length);
// The next byte, waiting for ever (the board is idle until the host speaks).
uint8_t read();
// The next byte, or -1 when none has come within `ms` milliseconds.
int16_t readWithin(uint16_t ms);

} // namespace serial
