#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

namespace tarnwick {

// Capacity of each image: the 4096 bytes of the larger chip and 5 more.
inline constexpr int kImageCapacity = 4101;
using Image = std::array<std::uint8_t, kImageCapacity>;

inline constexpr int kSign2051 = 21;
inline constexpr int kSign4051 = 41;

// Bytes of the chip that Sign selects.
inline int chipSize(int sign) {
    return sign == kSign4051 ? 4096 : 2048;
}
inline int chipLastAddress(int sign) {
    return chipSize(sign) - 1;
}
inline int chipLastRow(int sign) {
    return chipSize(sign) / 16 - 1;
}

// A byte of an image; anything outside the capacity reads as an erased cell.
inline std::uint8_t imageByte(const Image& image, long index) {
    return index >= 0 && index < kImageCapacity ? image[std::size_t(index)] : 0xFF;
}

// Which image the dump view shows, so that an export can save its bytes.
enum class DumpSource { None, WriteImage, ReadImage };

// The state the whole program shares, under the names the operators' manual uses.
// One object per window (or per command-line run), so every test starts fresh.
struct MainState {
    // reply capture
    QString Str; // one character per received byte, codes 0..255
    bool Frdp = false;

    // chip and images
    int Sign = kSign2051;
    Image writeData{};
    Image readData{};
    int nSt = 0;      // row of the first address after the imported data
    int writeEnd = 0; // one past the highest imported address
    bool flagI = false;
    QString sFileName;

    // what the dump view shows and how far (for export as HEX or binary)
    DumpSource dumpSource = DumpSource::None;
    int dumpEnd = 0;

    // settings
    QString dirini;
    QString sPort;
    QString sBRate;

    // operation clock of the transfers
    QDateTime Start;
    QDateTime Stop;
    qint64 Elapsed = 0;

    // a command is running and waits for the board: others are refused until it returns
    bool busy = false;
};

} // namespace tarnwick
