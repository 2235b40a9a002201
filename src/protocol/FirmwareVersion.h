#pragma once

#include "protocol/BoardIdentity.h"

#include <optional>

namespace tarnwick {

// The name our sketch gives itself in its identity.
inline const QString kOurFirmware = QStringLiteral("Tarnwick");

// The version of the sketch this build ships (tarnwick-board.hex), the one `board install` puts
// on a board.
QString shippedFirmwareVersion();

// Dotted numbers compared number by number ("2.10" comes after "2.9"); a part that is not a
// number compares as text. Negative, zero or positive as a is before, equal to or after b.
int compareVersions(const QString& a, const QString& b);

// What a board's identity says about its firmware, against the shipped version (or `shipped`).
enum class FirmwareStanding {
    Current, // our sketch, the shipped version
    Older,   // our sketch, an older version
    Newer,   // our sketch, newer than this program knows
    Other,   // another firmware that names itself
    Classic, // no identity: a classic board
};
FirmwareStanding firmwareStanding(const std::optional<BoardIdentity>& board,
                                  const QString& shipped = shippedFirmwareVersion());

} // namespace tarnwick
