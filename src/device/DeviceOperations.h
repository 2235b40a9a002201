#pragma once

#include "core/Result.h"
#include "image/Images.h"
#include "link/LinkSession.h"
#include "protocol/DeviceError.h"

#include <QStringList>
#include <functional>
#include <optional>

namespace tarnwick {

struct Signature {
    QString answer; // the board's whole answer
    QString maker;  // characters 2 and 3 ("1E" for Atmel); shorter when the answer is
    QString device; // characters 4 and 5 ("21", "41", "11", "23", "43")
    Chip chip;      // the chip the device code names; an unknown code is taken as an AT89C2051
    // "+" and four hexadecimal digits
    bool wellFormed() const;
    bool knownDevice() const { return chipFromDevice(device).has_value(); }
};

// How the connection came about.
struct Connection {
    int attempts = 0;     // "GC" sent, the confirmation included
    qint64 bytesSeen = 0; // everything that arrived, noise and bootloader bytes included
    Nanos elapsed{0};     // from the start of the sequence
    QByteArray answer;    // the first acknowledged answer to "GC", taken whole
    // what that answer says the board is; empty for a classic board (a bare "+") and for any
    // answer that is not the identity of a board of ours
    std::optional<BoardIdentity> board;
};

struct Voltages {
    QString programming; // characters 1 to 5 of the answer, as the board sent them
    QString reading;     // characters 6 to 9
};

struct Transfer {
    int rows = 0;
    int bytes = 0;
    Nanos elapsed{0};
    QStringList records; // a read: one Intel HEX data record per row, then the end-of-file record
    // A read of all FF from a chip that may have lock bit 2 set (a lock was set over this link,
    // or the board can set one): such a chip reads FF whatever it holds, so the read cannot tell
    // an erased chip from a locked one.
    bool lockMayHide = false;
};

// A read of the whole chip: the transfer, and the chip's bytes from address 0.
struct ReadBack : Transfer {
    QByteArray data;
};

// What a transfer tells its caller while it runs, and how it is stopped.
struct TransferHooks {
    std::function<void()> modeEntered;                 // the board acknowledged "GW" or "GR"
    std::function<void(int row, int lastRow)> rowDone; // after each acknowledged row
    std::function<bool()> cancelled;                   // asked before each row
};

// The exchanges with the board: the handshake, signature, erase, power measurement, write and
// read. Each returns what it learned, or a typed error with its details; none decides a text.
class DeviceOperations {
public:
    // An Arduino resets when its port opens, and its bootloader keeps the sketch from answering
    // for up to a second or so (about 3 s on slow boards).
    static constexpr Nanos kConnectDeadline = std::chrono::seconds(3);

    explicit DeviceOperations(LinkSession& session) : s_(session) {}

    // The connect sequence on the open port: "GC" at most once in any 200 ms until an answer
    // that starts with "+" (whatever follows it; taken whole: up to its line end, or until the
    // line stays quiet) is confirmed by one more "GC" whose answer also starts with "+", or until
    // `deadline` has passed since the start. The session keeps the identity the first answer
    // holds. `attemptDone` is told after each attempt's first exchange.
    Result<Connection, DeviceError> connect(Nanos deadline = kConnectDeadline,
                                            const std::function<void(int attempt)>& attemptDone = {});
    // Reads the signature: the chip it names, with the board's answer.
    Result<Signature, DeviceError> readSignature();
    Result<Done, DeviceError> erase();
    // Enters the measurement mode and reads the voltages once; the mode lasts until
    // endMeasurement(). A short answer is a BadAnswer carrying what came.
    Result<Voltages, DeviceError> measureVoltages();
    void endMeasurement();
    // Writes the rows of `image` from row 0 to the one that holds `end` (the first address after
    // its data), at most the chip's last row.
    Result<Transfer, DeviceError> write(const Image& image, int end, Chip chip, const TransferHooks& hooks = {});
    // Reads every row of the chip.
    Result<ReadBack, DeviceError> read(Chip chip, const TransferHooks& hooks = {});
    // Programs the chip's lock bits: level 1 LB1 (no further programming), level 2 LB1 and LB2
    // (no verify or read either). Only a board that names the feature "lock" is asked; any other
    // is an Unsupported error, and nothing is sent.
    Result<Done, DeviceError> lock(int level);
    // Whether the board names the feature "lock".
    bool canLock() const;

    // A write uses the one-row exchange, with its pause, and a read the hexadecimal digits of
    // one row at a time, even when the board can do more.
    bool classic = false;
    // A read takes the rows in bulk: raw bytes with a check byte, several asked ahead.
    bool readsInBulk() const;
    bool readsFast() const;

private:
    // a classic exchange's bound, or at least protocol::kOurAnswerWait for a board of ours
    Nanos bound(Nanos classic) const;
    bool waitForAck(Nanos bound);
    DeviceError error(DeviceErrorKind kind, Exchange exchange, int row = -1, int rows = 0) const;
    // the kind of a wait that ended without a complete answer
    DeviceErrorKind silence() const;
    bool enterMode(const QString& command);
    // A board that guards its rail and refused to program: "GV" says whether the programming
    // voltage was the reason, and `e` keeps the rails when it was.
    DeviceError whyRefused(DeviceError e);
    // the write's rows, two in flight, to a board that streams
    Result<Transfer, DeviceError> streamRows(const TransferHooks& hooks, int lastRow, Nanos start);
    QByteArray rowBytes(int row) const;
    // the read's rows in bulk, from a board that names the feature
    // `fastFrom`: the connect rate of a fast read whose first row is already in Str (0: none)
    Result<Transfer, DeviceError> bulkRows(const TransferHooks& hooks, Nanos start, qint32 fastFrom = 0);
    Transfer readDone(Transfer transfer, const Image& data, int rows, Nanos start);
    // the read's rows by whichever exchange the board takes; the bytes go to readData_
    Result<Transfer, DeviceError> readRows(const TransferHooks& hooks);
    // A read on the faster line; none when the board refused it or did not confirm it, and the
    // read goes on as without it.
    std::optional<Result<Transfer, DeviceError>> fastRead(const TransferHooks& hooks, Nanos start);
    // Ends read mode: "-", and after a fast read the board's "+" before the host changes back.
    void endRead(qint32 fastFrom);
    // A read ended early: the answers still owed (until Str holds `owed` characters, each
    // wait within `bound`) are taken, then read mode is ended; a port that went away gets its
    // connect rate back.
    void endReadEarly(qsizetype owed, Nanos bound, qint32 fastFrom);
    // A board that names "crc": framed rows, each sent or asked again when the line spoils it.
    Result<Transfer, DeviceError> framedWrite(const TransferHooks& hooks, int lastRow, Nanos start);
    Result<Transfer, DeviceError> framedRead(const TransferHooks& hooks, Nanos start, qint32 fastFrom);
    bool framesRows() const;
    // Waits until nothing more has come from the board for a while (bounded), so that what is
    // sent next meets a board that has dropped what it could not take.
    void awaitQuiet();

    LinkSession& s_;
    bool lockSet_ = false;           // lock bits set since the last erase
    Chip chip_ = Chip::AT89C2051;    // of the write or read under way
    const Image* writing_ = nullptr; // the write's image, while it runs
    Image readData_ = erasedImage(); // the last whole read
};

} // namespace tarnwick
