#pragma once

#include <QString>
#include <QStringView>
#include <iterator>
#include <optional>

namespace tarnwick {

// The chips of the 20-pin family the board programs. The signature's device code names one;
// the chip sets how many bytes an image holds, how many rows a read asks for, whether the board
// puts 12 V on it and how long its erase takes.
enum class Chip { AT89C2051, AT89C4051, AT89C1051, AT89S2051, AT89S4051 };

inline constexpr int kRowBytes = 16;

// The two ways the family is programmed: the C parts by the parallel algorithm with 12 V on
// RST/VPP, the S parts over their serial interface with RST at 5 V and no 12 V at all.
enum class ChipFamily { Parallel, Serial };

struct ChipFacts {
    Chip chip;
    const char* name;      // "AT89S2051"
    const char* device;    // the signature's device code, byte 001H ("23")
    const char* shortName; // how `dump --chip`, `tarnwick-sim --chip` and `sim:` name it
    int size;              // bytes of flash
    ChipFamily family;
    int eraseWaitMs; // how long the host waits for the erase's answer: the chip's erase with room
};

// One line per chip, from the datasheets (docs/board.md cites them).
inline constexpr ChipFacts kFamily[] = {
    {Chip::AT89C1051, "AT89C1051", "11", "1051", 1024, ChipFamily::Parallel, 500},
    {Chip::AT89C2051, "AT89C2051", "21", "2051", 2048, ChipFamily::Parallel, 500},
    {Chip::AT89C4051, "AT89C4051", "41", "4051", 4096, ChipFamily::Parallel, 500},
    // tERASE is 500 ms; the sketch gives it 550 ms
    {Chip::AT89S2051, "AT89S2051", "23", "s2051", 2048, ChipFamily::Serial, 1500},
    {Chip::AT89S4051, "AT89S4051", "43", "s4051", 4096, ChipFamily::Serial, 1500},
};

inline constexpr const ChipFacts& chipFacts(Chip chip) {
    for (const ChipFacts& f : kFamily)
        if (f.chip == chip)
            return f;
    return kFamily[1];
}

// The largest chip of the family: the most any image or read may hold.
inline constexpr int kLargestChip = 4096;

inline constexpr int chipSize(Chip chip) {
    return chipFacts(chip).size;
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
// Only the C parts are programmed with 12 V; the board's guard on the rail is for them alone.
inline constexpr bool chipNeedsVpp(Chip chip) {
    return chipFacts(chip).family == ChipFamily::Parallel;
}
inline QString chipName(Chip chip) {
    return QLatin1String(chipFacts(chip).name);
}
// "AT89S2051: 2 KB, serial programming at 5 V"
inline QString chipDescription(Chip chip) {
    const ChipFacts& f = chipFacts(chip);
    return QStringLiteral("Atmel %1: %2 KB flash, %3")
        .arg(QLatin1String(f.name))
        .arg(f.size / 1024)
        .arg(f.family == ChipFamily::Serial ? QStringLiteral("programmed over its serial interface at 5 V, no 12 V")
                                            : QStringLiteral("programmed in parallel with 12 V on RST/VPP"));
}
// The chip a signature's device code names; nothing for a code no chip of the family has.
inline std::optional<Chip> chipFromDevice(QStringView device) {
    for (const ChipFacts& f : kFamily)
        if (device == QLatin1String(f.device))
            return f.chip;
    return std::nullopt;
}
// The chip a short name ("1051", "2051", "4051", "s2051", "s4051") picks.
inline std::optional<Chip> chipFromShortName(QStringView name) {
    for (const ChipFacts& f : kFamily)
        if (name.compare(QLatin1String(f.shortName), Qt::CaseInsensitive) == 0)
            return f.chip;
    return std::nullopt;
}
// "1051, 2051, 4051, s2051 or s4051", for usage messages.
inline QString chipShortNames() {
    QString out;
    const int n = int(std::size(kFamily));
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            out += i == n - 1 ? QStringLiteral(" or ") : QStringLiteral(", ");
        out += QLatin1String(kFamily[i].shortName);
    }
    return out;
}

} // namespace tarnwick
