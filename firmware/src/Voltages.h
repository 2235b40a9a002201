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
// erased, written or locked.
bool programmingVoltageGood();

} // namespace voltages
