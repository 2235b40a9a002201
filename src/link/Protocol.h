#pragma once

#include "core/Chip.h"

#include <QString>
#include <chrono>

// The board's command language; see docs/protocol.md.
namespace tarnwick::protocol {

using namespace std::chrono_literals;

inline const QString kConnect = QStringLiteral("GC");
inline const QString kSignature = QStringLiteral("GS");
inline const QString kErase = QStringLiteral("GE");
inline const QString kVoltages = QStringLiteral("GV");
inline const QString kWriteMode = QStringLiteral("GW");
inline const QString kReadMode = QStringLiteral("GR");
inline const QString kNext = QStringLiteral("+"); // next row; in measurement mode: end it
inline const QString kEnd = QStringLiteral("-");  // ends write or read mode
// In read mode, only to a board whose identity names the feature "bulk": the next row as 16 raw
// bytes and a check byte.
inline const QString kBulkNext = QStringLiteral("*");
// Only to a board whose identity names the feature "lock": "GL" and the level, "1" or "2".
inline const QString kLock = QStringLiteral("GL");
// Only to a board whose identity names "fast" (and "bulk"): read mode at 1000000 baud ("3"; "1"
// is 250000, "2" 500000). The "+" comes at the connect rate; the first row asked at the new rate
// confirms it, and the "-" that ends the mode is answered "+" before the board changes back.
inline const QString kFastReadMode = QStringLiteral("GF3");
inline constexpr qint32 kFastRate = 1'000'000;

// Only to a board whose identity names "calibrate": "GK" and "?" asks for the stored reference,
// "GK" and four digits (the 12 V rail as a meter reads it, in hundredths of a volt) stores the one
// that makes the board read the same. The answer: "+" and the reference in millivolts (4 digits,
// "0000": none stored), or "-".
inline const QString kCalibrate = QStringLiteral("GK");
inline const QString kCalibrationQuery = QStringLiteral("?");
inline constexpr int kCalibrationLength = 5;
// The ATmega328P's internal reference lies within these, in millivolts; 1100 is its nominal value.
inline constexpr int kReferenceLowestMv = 1000;
inline constexpr int kReferenceNominalMv = 1100;
inline constexpr int kReferenceHighestMv = 1200;

// Upper bounds of the waits for an answer; a wait ends as soon as its answer is complete.
inline constexpr std::chrono::milliseconds kConnectWait = 200ms;
inline constexpr int kConnectAttempts = 6;
inline constexpr std::chrono::milliseconds kSignatureWait = 100ms;
inline constexpr std::chrono::milliseconds kEraseWait = 500ms;
inline constexpr std::chrono::milliseconds kVoltageWait = 100ms;
inline constexpr std::chrono::milliseconds kModeWait = 100ms;
inline constexpr std::chrono::milliseconds kRowPause = 10ms; // between a write row's "+" and its bytes
inline constexpr std::chrono::milliseconds kRowBaseBound = 500ms;
inline constexpr std::chrono::milliseconds kLockWait = 500ms;
// the board measures the rail and writes its EEPROM (two words, 3.4 ms each)
inline constexpr std::chrono::milliseconds kCalibrationWait = 200ms;
// The board takes a fast read's first request within 100 ms of its "+", or goes back to the
// connect rate; the host gives the first row that long and a little more.
inline constexpr std::chrono::milliseconds kFastConfirmWait = 150ms;

// The programming voltage the chip takes, in volts (a board of ours refuses outside it).
inline constexpr double kProgrammingLowest = 11.5;
inline constexpr double kProgrammingHighest = 12.5;

inline constexpr int kSignatureLength = 5; // "+", maker code, device code
inline constexpr int kVoltageLength = 9;
inline constexpr int kRowDigits = 32;
// The longest answer to "GC" a board of ours sends: "+", its identity, CR LF.
inline constexpr int kIdentityMaxLength = 80;
// The longest answer to "GC" the connect sequence takes whole, whatever board sends it.
inline constexpr int kConnectAnswerMax = 200;
// A line quiet this long has ended an answer to "GC" that has no line end.
inline constexpr std::chrono::milliseconds kConnectSettle = 20ms;
// The name a board of ours gives first in its identity.
inline constexpr char kFirmwareName[] = "Tarnwick";
// A streamed write: rows sent and not yet acknowledged, at most.
inline constexpr int kStreamWindow = 2;
// A bulk read: a row's answer, and the rows asked for and not yet answered, at most (enough to
// keep the line busy through a slow turn of the host's event loop; the board buffers the asks).
inline constexpr int kBulkRowLength = 16 + 1;
inline constexpr int kBulkWindow = 16;

// The check byte of bulk read row `row`: the row's number (modulo 256) and its bytes added,
// inverted, so that a line held low (all zero bytes) or a row out of step does not pass.
inline char bulkCheck(int row, const char* bytes, int count) {
    unsigned sum = unsigned(row);
    for (int k = 0; k < count; ++k)
        sum += static_cast<unsigned char>(bytes[k]);
    return char(~sum & 0xFF);
}

// An answer is an acknowledgement when its first character is "+".
inline bool isAck(const QString& answer) {
    return !answer.isEmpty() && answer.front() == QLatin1Char('+');
}

// The time `bytes` bytes take on the line: 10 bits a byte.
inline std::chrono::nanoseconds lineTime(qint32 baud, int bytes) {
    return baud > 0 ? std::chrono::nanoseconds(qint64(bytes) * 10'000'000'000LL / baud) : std::chrono::nanoseconds(0);
}

// Bound of a row exchange: half a second plus twice the line time of its bytes.
inline std::chrono::nanoseconds rowBound(qint32 baud, int bytes) {
    return kRowBaseBound + 2 * lineTime(baud, bytes) + 1ms;
}

} // namespace tarnwick::protocol
