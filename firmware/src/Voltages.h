#pragma once

// The programming voltage (the 12 V rail) and the reading voltage (the chip's 5 V), measured
// on two ADC pins through dividers against the internal 1.1 V reference.
#include <stdint.h>

namespace voltages {

// Nine characters: the programming voltage in five ("12.05"), the reading voltage in four ("5.01").
void measure(char out[9]);

} // namespace voltages
