#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace tarnwick {

// A model of the programmer board's firmware and of the chip behind it. Bytes from the host go
// in one at a time; each may produce an answer, and the time the chip is busy before it.
class SimulatedBoard {
public:
    enum class Mode { Idle, Write, Read, Measure };

    // Faults that tests switch on. Row numbers count from 0 within a write or read mode.
    struct Faults {
        bool silent = false;      // answers nothing at all
        int lateMs = 0;           // every answer comes this much later
        int splitAfter = 0;       // answers are sent in two pieces after this many bytes (0: whole)
        int splitGapMs = 20;      // pause between the two pieces
        int refuseWriteRow = -1;  // this write row is answered "-"
        int garbleReadRow = -1;   // this read row is answered with a non-hex digit in it (bulk: a bit flipped)
        int shortReadRow = -1;    // this read row is answered with 30 digits only (bulk: 15 bytes)
        int silentAfterRows = -1; // after this many rows of a write or read, the board falls silent
        int lateSignature = 0;    // this answer to "GS" (1: the first) comes 150 ms late, as on a busy host
        QByteArray answerWith;    // when set, every answer is replaced by these bytes
        bool refuseFast = false;  // "GF" and its digit answered "-"
        bool deafFast = false;    // "GF" answered "+", but the line stays at the connect rate
        // crc: this row's frames spoilt on the line the first `spoilTimes` times they come: a
        // write frame that does not check (answered "!", nothing programmed), a read answer
        // with a bit flipped
        int spoilRow = -1;
        int spoilTimes = 1;
    };

    struct Reply {
        QByteArray bytes;
        qint64 busyNs = 0; // the chip's time before the answer starts
    };

    explicit SimulatedBoard(int deviceCode = 0x21);

    // The flash: the size of the chip the device code names (1024, 2048 or 4096 bytes).
    QByteArray& flash() { return flash_; }
    const QByteArray& flash() const { return flash_; }
    void setDeviceCode(int code);
    int deviceCode() const { return deviceCode_; }
    Mode mode() const { return mode_; }

    // The chip's own times, from its datasheet: the byte write cycle (typically 1.2 ms) and
    // the chip erase pulse (10 ms); for the AT89S parts the serial byte write (tSWC, 64 clocks
    // and 400 us) with the instruction's 32 bits, and their erase (tERASE, 500 ms). The board
    // model starts without them (tests of the protocol want answers at once); the simulators a
    // user sees take them.
    static constexpr qint64 kByteWriteNs = 1'200'000;
    static constexpr qint64 kEraseNs = 10'000'000;
    static constexpr qint64 kSerialByteWriteNs = 500'000;
    static constexpr qint64 kSerialEraseNs = 500'000'000;
    void takeChipTimes();

    QByteArray voltages = "12.055.01";
    // When set, the whole answer to each "GC" (another firmware's own words), in place of "+"
    // and the identity.
    std::function<QByteArray()> connectAnswer;
    Faults faults;
    qint64 programNsPerByte = 0;
    qint64 eraseNs = 0;
    qint64 lockNs = 0;

    // Our own firmware's additions; without them (the default) this is a classic board. The
    // identity is the text that follows "+" in the answer to "GC" (CR LF included when wanted);
    // the features it names are what the board does: "stream" (after a refused row it stays in
    // write mode, reads each further row without programming it and answers "-", until "-"
    // comes where a row's "+" would), "lock" ("GL1", "GL2" program the lock bits), "guard" ("GE",
    // "GW" and "GL" refused with "-" while `voltages` has the programming voltage outside 11.5 to
    // 12.5 V), "bulk" ("*" in read mode: the row's raw bytes and a check byte; garbleReadRow
    // and shortReadRow apply), "fast" with "bulk" ("GF" and a digit: read mode at 250000,
    // 500000 or 1000000 baud; its "-" answered "+" before the line goes back), "crc" ("#" frames:
    // a write row with its address and CRC, answered "+", "-" or "!" and the address; a read
    // request "#" and an address, answered with the row framed; a byte foreign to a mode ends
    // it, and a "G" starts the next command), "family" (an
    // AT89S2051 or AT89S4051 in the socket answers "GS" and is programmed, with the 12 V rail
    // left out of "guard"; without it such a chip looks like an empty socket).
    void setIdentity(const QByteArray& text);
    const QByteArray& identity() const { return identity_; }
    // "calibrate": `voltages` are then the rails as a meter reads them, and the board reads them
    // against `referenceMv`, the part's own reference, taken for the nominal 1100 mV until "GK"
    // and a meter's figure store its calibration. Uncalibrated, the guard refuses only a rail
    // out of range whatever the reference (1000 to 1200 mV).
    int referenceMv = 1100;
    int calibratedMv() const { return calibratedMv_; }
    // 0 none, 1 LB1 (programming has no effect), 2 LB1 and LB2 (a read also gives lockedByte);
    // the erase clears them
    int lockLevel() const { return lockLevel_; }
    char lockedByte = char(0xFF);

    // The rate the host's bytes come at, which the link sets (0: not modelled). While a fast
    // read holds the board's line at another rate, a byte at the host's is a framing error:
    // the read ends and the board is idle at the host's rate again.
    qint32 hostRate = 0;
    // The rate the board's line holds now; 0 when it follows the host's.
    qint32 lineRate() const { return lineRate_; }

    // A byte reaching the board.
    Reply feed(char byte);

    // The firmware starts again, as after a reset: idle, any mode forgotten. The flash stays.
    void reset();

    // The socket: a chip taken out leaves nothing on the data lines, so the signature and every
    // read give FF and nothing is programmed; the chip put in is a new, erased one.
    void removeChip() { chipIn_ = false; }
    void insertChip();
    bool hasChip() const { return chipIn_; }

    // Called after the flash changed (an erase, the end of a write mode), e.g. to save it.
    std::function<void()> onFlashChanged;
    // Called after each row of a write or read mode, with the mode and the rows done in it.
    std::function<void(Mode mode, int rowsDone)> onRowDone;

private:
    QByteArray rowBytes() const; // the 16 bytes at the row of a read
    Reply rowAnswer();
    // the write row received, byte by byte as the firmware does: false at the first byte that
    // does not read back as sent (no byte after it is programmed)
    bool programRow();
    // a board that names "guard" takes an erase, a write or a lock only with the programming
    // voltage of `voltages` in the chip's range
    bool railGood() const;
    // what "GV" answers: `voltages` as the board reads them with the reference it uses
    QByteArray measured() const;
    QByteArray calibrate(char byte); // the next byte of "GK"; the answer once it is complete
    Reply bulkAnswer();
    // a framed write row whose 20 bytes have come (crc): programmed when it checks
    Reply framedRow();
    Reply framedReadAnswer();
    // whether this frame of the row at `address` (2 bytes, high first) is one faults.spoilRow spoils
    bool spoilNow(const QByteArray& address);
    // crc: a byte no exchange of the mode starts with ends the mode; a "G" starts a command
    void strayByte(char byte);

    QByteArray flash_;
    int deviceCode_;
    Mode mode_ = Mode::Idle;
    bool commandStarted_ = false; // a "G" was received in idle mode
    int row_ = 0;                 // next row of a write or read mode
    int rowsDone_ = 0;
    bool rowAnnounced_ = false; // "+" received in write mode, bytes follow
    QByteArray rowBytes_;
    QByteArray identity_;
    bool streams_ = false;
    bool locks_ = false;
    bool guards_ = false;
    bool bulk_ = false;
    bool fast_ = false;
    bool crc_ = false;
    bool framing_ = false; // "#" received in write or read mode: its frame follows
    QByteArray frame_;
    bool fastStarted_ = false;   // "GF" received: the rate digit follows
    bool fastRead_ = false;      // the read mode is a fast one
    bool fastConfirmed_ = false; // a request has come at the fast rate
    qint32 lineRate_ = 0;
    int lockLevel_ = 0;
    bool lockStarted_ = false; // "GL" received: the level follows
    bool calibrates_ = false;
    int calibratedMv_ = 0;         // kept as in the EEPROM: a reset does not lose it
    std::optional<QByteArray> gk_; // "GK" received: what came after it
    bool refusing_ = false;        // a row was refused: the following rows are only answered "-"
    bool chipIn_ = true;
    bool family_ = false;
    bool serialChip_ = false; // the device code names an AT89S part
    bool chipSeen() const;
    int signatures_ = 0; // answers to "GS" so far
    int spoilt_ = 0;     // frames of faults.spoilRow spoilt so far
};

} // namespace tarnwick
