#pragma once

// The programming voltage (the 12 V rail) and the reading voltage (the chip's 5 V), measured
// on two ADC pins through dividers against the internal 1.1 V reference.
#include <stdint.h>

namespace voltages {

// Switches the ADC and its reference on for good and waits until the reference has settled.
void begin();

// Nine characters: the programming voltage in five ("12.05"), the reading voltage in four ("5.01").
void measure(char out[9]);

// The programming voltage within the datasheet's 11.5 to 12.5 V: only then may the chip be
// erased, written or locked. A board whose reference has not been calibrated knows the rail only
// within its reference's spread (1.0 to 1.2 V): it refuses only a rail that is outside the range
// whatever its reference.
bool programmingVoltageGood();

// "GK" and what follows it. Four digits, the 12 V rail as a meter reads it in hundredths of a
// volt ("1202"): the reference that makes the board read the same is stored in the EEPROM and
// used from then on; the answer is "+" and that reference in millivolts ("+1075"), or "-" when
// the figure would put the reference outside 1.0 to 1.2 V (a wrong figure or a rail not there).
// "?": the answer is "+" and the stored reference, "+0000" when there is none.
void calibrate();

} // namespace voltages
