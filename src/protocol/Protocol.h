#pragma once

#include "core/Chip.h"

#include <QString>
#include <algorithm>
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

// Upper bounds of the waits for an answer; a wait ends as soon as its answer is complete. These
// are the classic exchanges' own bounds; a board of ours gets at least kOurAnswerWait.
inline constexpr std::chrono::milliseconds kConnectWait = 200ms;
inline constexpr int kConnectAttempts = 6;
inline constexpr std::chrono::milliseconds kSignatureWait = 100ms;
inline constexpr std::chrono::milliseconds kEraseWait = 500ms;
// A board that names "family" may erase an AT89S part, whose erase takes 500 ms by itself.
inline constexpr std::chrono::milliseconds kFamilyEraseWait = 1500ms;
inline constexpr std::chrono::milliseconds kVoltageWait = 100ms;
inline constexpr std::chrono::milliseconds kModeWait = 100ms;
inline constexpr std::chrono::milliseconds kRowPause = 10ms; // between a write row's "+" and its bytes
inline constexpr std::chrono::milliseconds kRowBaseBound = 500ms;
inline constexpr std::chrono::milliseconds kLockWait = 500ms;
// the board measures the rail and writes its EEPROM (two words, 3.4 ms each)
inline constexpr std::chrono::milliseconds kCalibrationWait = 200ms;
// The board takes a fast read's first request within 100 ms of its "+", or goes back to the
// connect rate; the host then waits this long before it speaks at the connect rate again.
inline constexpr std::chrono::milliseconds kFastConfirmWait = 150ms;
// Every wait for an answer of a board of ours allows at least this long: a USB adapter holds a
// part-filled packet up to its latency timer (16 ms on an FTDI), and a busy machine stalls every
// process for 100 ms and more at a time. A wait still ends the moment its answer is complete, so
// nothing is slower for it; a silent board is only found silent later.
inline constexpr std::chrono::milliseconds kOurAnswerWait = 500ms;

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
// A line quiet this long has ended an answer to "GC" that has no line end (an FTDI adapter hands
// on a part-filled packet after 16 ms). A board of ours ends its identity with CR LF; an answer
// that begins as ours is waited for to its line end instead, up to its longest form's line time
// plus kOurAnswerWait, as an adapter's packet boundary and a stall of the machine may leave a gap
// in it longer than this.
inline constexpr std::chrono::milliseconds kConnectSettle = 20ms;
// The name a board of ours gives first in its identity.
inline constexpr char kFirmwareName[] = "Tarnwick";

// Whether an answer to "GC" (so far) begins as the identity of a board of ours: "+", our name and
// a space, or a part of that longer than the "+" alone (a bare "+" is a classic board's answer).
inline bool beginsAsOurs(const QString& answer) {
    static const QString head = QLatin1Char('+') + QLatin1String(kFirmwareName) + QLatin1Char(' ');
    return answer.size() > 1 && (answer.startsWith(head) || head.startsWith(answer));
}

// The bound of a wait for an answer: a classic exchange's own, at least kOurAnswerWait for a board
// of ours.
inline std::chrono::nanoseconds answerBound(bool ours, std::chrono::nanoseconds classic) {
    return ours ? std::max<std::chrono::nanoseconds>(classic, kOurAnswerWait) : classic;
}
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

// Only to a board whose identity names "crc": framed rows both ways. In write mode "#", the row's
// address (2 bytes, high first), its 16 bytes and the CRC of those 18 bytes (high first); the
// board answers "+", "-" (the chip did not take it) or "!" (the frame did not check; nothing
// touched), then the address it took. In read mode "#" and an address asks for that row: its
// address, 16 bytes and CRC.
inline constexpr char kFrameStart = '#';
inline constexpr int kFrameLength = 2 + 16 + 2; // address, bytes, check
inline constexpr int kFramedWriteLength = 1 + kFrameLength;
inline constexpr int kFramedAnswerLength = 3;      // "+", "-" or "!", then the address
inline constexpr int kFramedRequestLength = 1 + 2; // "#" and the address
// A row whose exchange fails on the line is sent or asked again, this many times in all; then
// the command fails, naming the row and what came.
inline constexpr int kRowTries = 4;
// Framed write rows sent and not yet answered, at most: enough that the next rows wait in the
// board's 128-byte receive buffer (4 frames are 84 bytes) while an adapter holds an answer back
// for its latency timer (16 ms on an FTDI), about one row's programming time.
inline constexpr int kFramedWindow = 4;
// The board drops what follows a frame that did not check, or a stray byte, until its line has
// been quiet 100 ms; the host waits until nothing more has come for this long before it sends
// again.
inline constexpr std::chrono::milliseconds kResyncQuiet = 300ms;
// ... and gives the line at most this long to go quiet.
inline constexpr std::chrono::milliseconds kResyncBound = 1500ms;
// The board waits this long for a framed row's next byte, so a shorter stall costs only its time.
inline constexpr std::chrono::milliseconds kFrameByteWait = 1500ms;
// A board keeps a mode 3 s without a byte; a host that has heard nothing from it for this long
// asks it to enter the mode again before it sends rows.
inline constexpr std::chrono::milliseconds kModeKept = 1500ms;

// One step of the CRC-16/CCITT the board computes with avr-libc's _crc_ccitt_update: the
// reflected polynomial 0x8408; a frame's check starts from FFFF.
inline quint16 crcCcittUpdate(quint16 crc, quint8 data) {
    data = quint8(data ^ (crc & 0xFF));
    data = quint8(data ^ (data << 4));
    return quint16(((quint16(data) << 8) | (crc >> 8)) ^ quint8(data >> 4) ^ (quint16(data) << 3));
}

inline quint16 frameCheck(const QByteArray& bytes) {
    quint16 crc = 0xFFFF;
    for (char c : bytes)
        crc = crcCcittUpdate(crc, quint8(c));
    return crc;
}

// A row's address as a frame carries it, high byte first.
inline QByteArray frameAddress(int address) {
    QByteArray bytes(2, '\0');
    bytes[0] = char((address >> 8) & 0xFF);
    bytes[1] = char(address & 0xFF);
    return bytes;
}

// A framed row: its address, bytes and check.
inline QByteArray frame(int address, const QByteArray& bytes) {
    QByteArray f = frameAddress(address) + bytes;
    const quint16 crc = frameCheck(f);
    f.append(char(crc >> 8));
    f.append(char(crc & 0xFF));
    return f;
}

// Whether `f` (kFrameLength bytes) is whole, checks, and is the row at `address`.
inline bool frameFits(const QByteArray& f, int address) {
    return f.size() == kFrameLength && f.left(2) == frameAddress(address) &&
           frameCheck(f.left(kFrameLength - 2)) == ((quint16(quint8(f[kFrameLength - 2])) << 8) | quint8(f.back()));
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
