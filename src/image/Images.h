#pragma once

#include "core/Chip.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>

namespace tarnwick {

// Capacity of each image: the 4096 bytes of the larger chip and 5 more.
inline constexpr int kImageCapacity = 4101;
using Image = std::array<std::uint8_t, kImageCapacity>;

// An image of erased cells.
inline Image erasedImage() {
    Image image;
    image.fill(0xFF);
    return image;
}

// A byte of an image; anything outside the capacity reads as an erased cell.
inline std::uint8_t imageByte(const Image& image, long index) {
    return index >= 0 && index < kImageCapacity ? image[std::size_t(index)] : 0xFF;
}

// The write image, the read-back image and what is known of them. See docs/glossary.md for
// the short names.
struct Images {
    Chip Sign = Chip::AT89C2051; // the chip the last signature reading found
    bool signRead = false;       // a signature reading set Sign; until then it is an assumption
    Image writeData{};
    Image readData{};
    int writeEnd = 0;   // one past the highest imported address
    bool flagI = false; // an import has completed
    QString sFileName;  // the last imported file, without its folder

    // the row that holds the first address after the imported data
    int nSt() const { return writeEnd / kRowBytes; }

    // A signature reading named `chip`.
    void chipFound(Chip chip) {
        Sign = chip;
        signRead = true;
    }
    // A read of the chip: its bytes from address 0 (at most the capacity); past them the read-back
    // image keeps what it held.
    void readBack(const QByteArray& bytes) {
        const auto n = std::min<qsizetype>(bytes.size(), kImageCapacity);
        std::copy(bytes.begin(), bytes.begin() + n, readData.begin());
    }
};

} // namespace tarnwick
