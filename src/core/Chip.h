#pragma once

#include <QString>

namespace tarnwick {

// The two chips the board programs. The signature's device code selects one; the chip sets
// how many bytes an image holds and how many rows a read asks for.
enum class Chip { AT89C2051, AT89C4051 };

inline constexpr int kRowBytes = 16;

inline constexpr int chipSize(Chip chip) {
    return chip == Chip::AT89C4051 ? 4096 : 2048;
}
inline constexpr int chipLastAddress(Chip chip) {
    return chipSize(chip) - 1;
}
inline constexpr int chipRows(Chip chip) {
    return chipSize(chip) / kRowBytes;
}
inline constexpr int chipLastRow(Chip chip) {
    return chipRows(chip) - 1;
}
inline QString chipName(Chip chip) {
    return chip == Chip::AT89C4051 ? QStringLiteral("AT89C4051") : QStringLiteral("AT89C2051");
}

} // namespace tarnwick
