#pragma once

// The chip in the socket. The AT89C1051 / AT89C2051 / AT89C4051 are driven by the flash
// programming algorithm of their datasheets (Atmel doc0366, doc0368): modes on P3.3, P3.4, P3.5
// and P3.7, 12 V on RST/VPP only around a PROG pulse, RDY/BSY on P3.1, the internal address
// counter reset by RST and advanced by XTAL1. An AT89S2051 / AT89S4051 is found by its serial
// interface (SerialTarget) and programmed over it at 5 V; the same calls then keep the counter
// here.
#include <stdint.h>

namespace target {

enum class Mode : uint8_t { ReadCode, WriteCode, ChipErase, ReadSignature, WriteLock1, WriteLock2 };

// 12 V off first, then PROG, data and modes released, RST and XTAL1 low: the power-off state
// of the datasheet, in which the chip may stay powered or be taken out.
void safeState();

// RST from low to high, which sets the address counter to 0, with PROG high and the mode set;
// for an S part, serial programming enabled and the counter at 0.
void begin(Mode mode);

// The chip may be erased, written or locked as far as the supply goes: an S part at any 12 V
// rail (it never gets it), a C part (or an empty socket) only with the rail within 11.5 to 12.5 V.
bool voltageFits();

// The byte at the counter, read in the current read mode.
uint8_t read();

// One XTAL1 pulse: the counter moves to the next address.
void advance();

// Programs `data` at the counter and checks that it reads back as sent. A byte the chip already
// holds is left alone. Flash programming only clears bits, so a byte that needs a bit at 1 where
// the chip holds 0 is not programmed at all. False: such a byte, a chip that stayed busy, or one
// that read back other than `data`; the caller goes to the safe state.
bool write(uint8_t data);

// The chip erase: the 10 ms PROG pulse at 12 V. Ends in the safe state.
void erase();

// Lock level 1 programs lock bit 1 (no further programming), level 2 lock bit 1 and then lock
// bit 2 (no verify either). Only the erase clears them. False: the chip stayed busy.
// Ends in the safe state.
bool lock(uint8_t level);

} // namespace target
