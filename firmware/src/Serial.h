#pragma once

// The serial line to the host: 8 data bits, no parity, one stop bit, at the host's rate.
// Bytes come in by interrupt into a ring buffer, so nothing is lost while the sketch programs
// the chip. The rate is found from the host's first byte after a reset, a second of silence
// or garbage: its first low pulse is one bit time (true of "G", "+" and "-"), measured by the
// pin change on RXD, and the UART is set to the nearest rate the clock makes.
#include <stdint.h>

namespace serial {

void begin();
void write(uint8_t c);
void write(const char* text, uint8_t length);
// Hands written bytes to the UART as it takes them; every wait for the line does so as well.
void pump();
// The next byte, waiting for ever (the board is idle until the host speaks).
uint8_t read();
// The next byte, or -1 when none has come within `ms` milliseconds.
int16_t readWithin(uint16_t ms);
// Up to `most` bytes that have already come, into `out`, without waiting; how many.
uint8_t readAvailable(uint8_t* out, uint8_t most);
// The byte that came was not what the command language allows here: the next byte after a
// quiet line has its rate measured again.
void garbage();
// Inside a mode (`on`): the rate holds, and neither a silence nor a framing error arms its
// measurement; off again in idle.
void hold(bool on);
// The time spent waiting for bytes so far, in milliseconds (the time the board spends on the
// chip is not counted): the clock of the modes' rule for stray bytes.
uint32_t waitedMs();
// Drops every byte until the line has been quiet for `ms`; false when it was not quiet within
// a second (the caller decides whether to drop on).
bool dropUntilQuiet(uint16_t ms);

// A fast read: what was written goes out at the rate in use, then the UART takes the divisor
// `d` (double speed) and holds it, measuring nothing, until `connectRate` brings back the rate
// the host connected at. Bytes not yet taken are dropped at each change.
void fastRate(uint16_t d);
void connectRate();
// A framing error came while the fast rate held.
bool lineFault();

} // namespace serial
