#pragma once

// The AT89S2051 / AT89S4051 in the socket, programmed over their serial interface (Atmel
// doc3390, "Serial Programming"): RST at 5 V, a clock on XTAL1, and 4-byte instructions shifted
// in on P1.5 (MOSI) with P1.7 (SCK), answers shifted out on P1.6 (MISO). No 12 V: RST/VPP
// stays at 5 V. The board has no timer output left for XTAL1, so the sketch clocks it from A0
// itself, in bursts around every SCK edge and every self-timed cycle; the parts are fully static
// and count clocks, not time, for their SCK rules.
#include <stdint.h>

namespace serialtarget {

// RST high with the clock running, the power-up wait, then "Programming Enable". True when the
// chip echoes it (an AT89S part is in the socket); it is then in serial programming mode until
// RST falls (target::safeState).
bool enable();

// Out of serial programming: RST falls before SCK and MOSI are let go, so the pull-ups that then
// take SCK high clock nothing in. Nothing when the serial lines were not in use.
void end();

// Signature byte `address` (0: the maker, 1: the device).
uint8_t signature(uint8_t address);

// The byte at `address`, in byte mode.
uint8_t read(uint16_t address);

// Writes `data` at `address` in byte mode and waits out the self-timed write (tSWC).
void write(uint16_t address, uint8_t data);

// The chip erase and its 500 ms (tERASE): every byte FF, the lock bits cleared.
void erase();

// Lock level 1: lock bit 1 (no further programming); 2: then lock bit 2 (no read either). The
// datasheet takes the lock modes in order. True when the lock bits read back as set.
bool lock(uint8_t level);

} // namespace serialtarget
