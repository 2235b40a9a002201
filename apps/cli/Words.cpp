/*
 * Formats addresses, bytes, voltages, durations, a board's identity and refused HEX lines in the
 * fixed wording every command uses. The hex helpers share one zero-padding routine, and
 * strictReason maps each kind of strict parsing problem to a sentence with its detail.
 */
#include "cli/Words.h"

#include <QStringList>
#include <chrono>

namespace tarnwick::cli {

namespace {

QString hexDigits(int value, int digits) {
    // Only the digits are uppercased, so the prefix stays "0x": hex4(2047) gives "0x07FF". A value
    // wider than the width keeps all its digits, so hex2(0x1FF) gives "0x1FF".
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString hex4(int value) {
    return hexDigits(value, 4);
}

QString hex2(int value) {
    return hexDigits(value, 2);
}

QString volts(double v) {
    // Four significant digits with trailing zeros dropped: 9.4 gives "9.4", 12.3456 gives "12.35".
    return QString::number(v, 'g', 4);
}

QString railVolts(double v) {
    // Always two decimals, so 12 gives "12.00 V".
    return QString::number(v, 'f', 2) + QStringLiteral(" V");
}

QString seconds(Nanos t) {
    // 3.934 s gives "3.93 s".
    return QString::number(std::chrono::duration<double>(t).count(), 'f', 2) + QStringLiteral(" s");
}

QString identityText(const BoardIdentity& id) {
    // An empty feature list reads "no features" rather than an empty "features: ".
    return QStringLiteral("%1 %2 (%3)")
        .arg(id.firmware, id.version,
             id.features.isEmpty() ? QStringLiteral("no features")
                                   : QStringLiteral("features: ") + id.features.join(QStringLiteral(", ")));
}

QString strictReason(const StrictProblem& p) {
    using Kind = StrictProblem::Kind;
    switch (p.kind) {
    case Kind::NoColon:
        return QStringLiteral("the line does not start with ':'");
    case Kind::BadDigits:
        return QStringLiteral("the record is not an even number of hexadecimal digits, or too short");
    case Kind::CountMismatch:
        return QStringLiteral("the byte count disagrees with the line's length (%1)").arg(p.detail);
    case Kind::BadChecksum:
        return QStringLiteral("the checksum does not match (%1)").arg(p.detail);
    case Kind::ExtendedAddress:
        return QStringLiteral("an extended address record with a non-zero base (%1): these chips have no such "
                              "addresses")
            .arg(p.detail);
    case Kind::DataAfterEnd:
        return QStringLiteral("a record after the end-of-file record");
    case Kind::UnknownType:
        return QStringLiteral("an unknown record type %1").arg(p.detail);
    case Kind::NoEnd:
        return QStringLiteral("the file ends here without an end-of-file record: it may be cut short");
    case Kind::Overlap:
        // The line that first stored the byte, the address as four hex digits, then the detail.
        return QStringLiteral("the record stores other bytes than line %1 at %2 (%3)")
            .arg(p.otherLine)
            .arg(hex4(p.address), p.detail);
    case Kind::EndWithData:
        return QStringLiteral("the end-of-file record carries data (%1 bytes)").arg(p.detail);
    }
    // Reached only for a kind outside the cases above, which gives an empty reason.
    return {};
}

} // namespace tarnwick::cli
