#pragma once

#include <QString>

// The board's command language; see docs/protocol.md.
namespace tarnwick::protocol {

inline const QString kConnect = QStringLiteral("GC");
inline const QString kSignature = QStringLiteral("GS");
inline const QString kErase = QStringLiteral("GE");
inline const QString kVoltages = QStringLiteral("GV");
inline const QString kWriteMode = QStringLiteral("GW");
inline const QString kReadMode = QStringLiteral("GR");
inline const QString kNext = QStringLiteral("+"); // next row; in measurement mode: end it
inline const QString kEnd = QStringLiteral("-");  // ends write or read mode

// Upper bounds of the waits for an answer; a wait ends as soon as its answer is complete.
inline constexpr int kConnectWaitMs = 200;
inline constexpr int kConnectAttempts = 6;
inline constexpr int kSignatureWaitMs = 100;
inline constexpr int kEraseWaitMs = 500;
inline constexpr int kVoltageWaitMs = 100;
inline constexpr int kModeWaitMs = 100;
inline constexpr int kRowPauseMs = 10; // between a write row's "+" and its bytes
inline constexpr int kRowBaseBoundMs = 500;

inline constexpr int kSignatureLength = 5; // "+", maker code, device code
inline constexpr int kVoltageLength = 9;
inline constexpr int kRowDigits = 32;
inline constexpr int kRowBytes = 16;

// An answer is an acknowledgement when its first character is "+".
inline bool isAck(const QString& answer) {
    return !answer.isEmpty() && answer.front() == QLatin1Char('+');
}

// Milliseconds that `bytes` bytes take on the line: 10 bits a byte.
inline double lineTimeMs(qint32 baud, int bytes) {
    return baud > 0 ? bytes * 10'000.0 / baud : 0.0;
}

// Bound of a row exchange: half a second plus twice the line time of its bytes.
inline int rowBoundMs(qint32 baud, int bytes) {
    return kRowBaseBoundMs + int(2 * lineTimeMs(baud, bytes)) + 1;
}

} // namespace tarnwick::protocol
