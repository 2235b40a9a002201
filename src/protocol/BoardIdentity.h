#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwick {

// What a board running our own sketch says about itself after the "+" of its answer to "GC":
// the firmware's name, its version and the features it adds to the classic command language
// ("stream", "lock", ...). A classic board says nothing, and has no identity.
struct BoardIdentity {
    QString firmware;
    QString version;
    QStringList features;

    bool has(const QString& feature) const { return features.contains(feature); }
    bool operator==(const BoardIdentity&) const = default;

    // The identity in the text after the "+" (its CR LF may be there or not): printable ASCII
    // words, one space apart, our firmware's name ("Tarnwick") first, then a version. Nothing
    // for an empty text (a classic board) and for any other text, which a board that is not ours
    // may send.
    static std::optional<BoardIdentity> parse(const QByteArray& afterPlus);
};

// The features the host uses; a board names them in its identity.
namespace feature {
inline const QString kStream = QStringLiteral("stream"); // rows streamed, two in flight
inline const QString kLock = QStringLiteral("lock");     // "GL1", "GL2" set the lock bits
// the board measures the programming voltage before an erase, a write or a lock and refuses
// ("-") outside its range; "GV" then tells the host what it measured
inline const QString kGuard = QStringLiteral("guard");
inline const QString kBulk = QStringLiteral("bulk"); // read rows as raw bytes, asked ahead
// "GF" and a rate digit: a bulk read on a faster line, back to the connect rate at its end
inline const QString kFast = QStringLiteral("fast");
// framed rows both ways: each write and bulk read row carries its address and a CRC-16, a row
// that does not check is sent or asked again, and no data byte ever runs as a command
inline const QString kCrc = QStringLiteral("crc");
// the board reads which chip of the family is in the socket and programs the AT89C1051 as well
// and the AT89S2051/AT89S4051 over their serial interface, never with 12 V
inline const QString kFamily = QStringLiteral("family");
// "GK": the board keeps its reference's calibration in its EEPROM; until it has one, its guard
// refuses only a rail that is out of range whatever its reference
inline const QString kCalibrate = QStringLiteral("calibrate");
} // namespace feature

} // namespace tarnwick
