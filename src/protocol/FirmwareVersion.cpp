/*
 * Compares dotted version texts and places a board's identity against the version this build
 * ships.
 */
#include "protocol/FirmwareVersion.h"

namespace tarnwick {

QString shippedFirmwareVersion() {
    return QStringLiteral(TARNWICK_FIRMWARE_VERSION);
}

// "2" equals "2.0" because a missing part reads as "0". "2.10" is after "2.9" because 10 > 9. For
// "1.0rc" against "1.0", the part "0rc" is compared as case-sensitive text against "0" and comes
// after it.
int compareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // a missing part is a zero: "2" is "2.0"
        const QString x = pa.value(i, QStringLiteral("0"));
        const QString y = pb.value(i, QStringLiteral("0"));
        bool xNumber = false, yNumber = false;
        const qulonglong nx = x.toULongLong(&xNumber);
        const qulonglong ny = y.toULongLong(&yNumber);
        if (xNumber && yNumber) {
            if (nx != ny)
                return nx < ny ? -1 : 1;
        } else if (const int c = QString::compare(x, y); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

FirmwareStanding firmwareStanding(const std::optional<BoardIdentity>& board, const QString& shipped) {
    // A missing identity is Classic before any name or version is looked at.
    if (!board)
        return FirmwareStanding::Classic;
    if (board->firmware != kOurFirmware)
        return FirmwareStanding::Other;
    const int c = compareVersions(board->version, shipped);
    return c < 0 ? FirmwareStanding::Older : c > 0 ? FirmwareStanding::Newer : FirmwareStanding::Current;
}

} // namespace tarnwick
