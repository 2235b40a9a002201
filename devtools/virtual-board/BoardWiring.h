#pragma once

// The programmer board's schematic (docs/board.md) as seen from the ATmega328P's ports:
// which chip pin each port bit reaches, through which resistor or switch.
#include "At89Chip.h"

#include <cstdint>
#include <optional>

namespace board {

struct AvrPorts {
    uint8_t portB = 0, ddrB = 0, portC = 0, ddrC = 0, portD = 0, ddrD = 0;
};

// Levels put on the AVR's input pins; only the bits in a mask are set by the board.
struct AvrPins {
    uint8_t b = 0, bMask = 0, c = 0, cMask = 0, d = 0, dMask = 0;
};

ChipInputs chipInputs(const AvrPorts& p);
AvrPins avrPins(std::optional<uint8_t> chipData, bool ready);

// ADC channels of the two voltage dividers and their ratios (bottom / (top + bottom)).
constexpr int kAdcVpp = 4;
constexpr int kAdcVcc = 5;
constexpr double kVppDivider = 8.2 / (100.0 + 8.2);
constexpr double kVccDivider = 10.0 / (47.0 + 10.0);

} // namespace board
