/*
 * Models the programmer board's firmware and the chip in its socket, one host byte at a time.
 * feed() is the state machine: in Idle it reads two-byte "G" commands, some of which wait for one
 * more byte (lockStarted_, fastStarted_) or for several (gk_). Write and Read modes then take rows
 * as "+" and 16 bytes, "*", or "#" frames. flash_, lockLevel_ and chipIn_ are shared by everything
 * that reads or programs the chip, through chipSeen(), rowBytes() and programRow(). The feature
 * flags stay off until setIdentity() is called, and the busy times stay zero until takeChipTimes()
 * is called. The faults are applied to each reply at the very end of feed().
 */
#include "sim/SimulatedBoard.h"

#include "core/Chip.h"
#include "protocol/BoardIdentity.h"
#include "protocol/Protocol.h"

#include <algorithm>

namespace tarnwick {

SimulatedBoard::SimulatedBoard(int deviceCode) {
    setDeviceCode(deviceCode);
}

namespace {

// Formats the code as two uppercase hex digits (0x21 gives "21", 5 gives "05") before looking the
// chip up.
std::optional<Chip> chipOfCode(int code) {
    return chipFromDevice(QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

} // namespace

// An unknown code sizes the flash as an AT89C2051 with serialChip_ false, and any code change
// wipes the flash to 0xFF.
void SimulatedBoard::setDeviceCode(int code) {
    deviceCode_ = code;
    const auto chip = chipOfCode(code);
    serialChip_ = chip && !chipNeedsVpp(*chip);
    flash_ = QByteArray(chipSize(chip.value_or(Chip::AT89C2051)), char(0xFF));
}

// Reads serialChip_ as it is at the call, so call this after setDeviceCode(); lockNs is not set
// here.
void SimulatedBoard::takeChipTimes() {
    programNsPerByte = serialChip_ ? kSerialByteWriteNs : kByteWriteNs;
    eraseNs = serialChip_ ? kSerialEraseNs : kEraseNs;
}

bool SimulatedBoard::chipSeen() const {
    // an AT89S part in reset leaves the data lines alone: a board that does not speak its serial
    // interface sees an empty socket
    return chipIn_ && (family_ || !serialChip_);
}

// A new chip is erased and unlocked, and listeners hear of it as of any other flash change.
void SimulatedBoard::insertChip() {
    chipIn_ = true;
    lockLevel_ = 0;
    flash_.fill(char(0xFF));
    if (onFlashChanged)
        onFlashChanged();
}

// Text that does not parse turns every feature off, and "fast" counts only together with "bulk".
void SimulatedBoard::setIdentity(const QByteArray& text) {
    identity_ = text;
    const auto id = BoardIdentity::parse(text);
    streams_ = id && id->has(feature::kStream);
    locks_ = id && id->has(feature::kLock);
    guards_ = id && id->has(feature::kGuard);
    bulk_ = id && id->has(feature::kBulk);
    fast_ = bulk_ && id->has(feature::kFast);
    crc_ = id && id->has(feature::kCrc);
    family_ = id && id->has(feature::kFamily);
    calibrates_ = id && id->has(feature::kCalibrate);
}

// With the default voltages "12.055.01", left(5) gives "12.05", read as 12.05 V. A figure that
// does not parse leaves read false, so the rail is refused.
bool SimulatedBoard::railGood() const {
    using namespace protocol;
    if (!guards_)
        return true; // a board that does not measure programs at whatever voltage it has
    if (family_ && serialChip_)
        return true; // the serial parts are programmed at 5 V: the 12 V rail plays no part
    bool read = false;
    const double volts = measured().left(5).trimmed().toDouble(&read);
    // Uncalibrated, a reading passes when some reference in the allowed range could put it in
    // range: scaled by the highest reference it must reach the lower bound, and scaled by the
    // lowest it must not pass the upper one.
    if (calibrates_ && calibratedMv_ == 0)
        return read && volts * kReferenceHighestMv / kReferenceNominalMv >= kProgrammingLowest &&
               volts * kReferenceLowestMv / kReferenceNominalMv <= kProgrammingHighest;
    return read && volts >= kProgrammingLowest && volts <= kProgrammingHighest;
}

// Keeps the layout of `voltages`: a 5-wide and a 4-wide figure. For example, with calibratedMv_
// 1100 and referenceMv 1000 the scale is 1.1, and 5.01 becomes "5.51".
QByteArray SimulatedBoard::measured() const {
    const int used = calibratedMv_ ? calibratedMv_ : protocol::kReferenceNominalMv;
    if (!calibrates_ || used == referenceMv)
        return voltages;
    // each figure off by the ratio of the reference the board takes to the one it has
    const double scale = double(used) / referenceMv;
    return QByteArray::number(voltages.left(5).trimmed().toDouble() * scale, 'f', 2).rightJustified(5, ' ') +
           QByteArray::number(voltages.mid(5, 4).trimmed().toDouble() * scale, 'f', 2).rightJustified(4, ' ');
}

// gk_ collects the bytes after "GK". A lone "?" asks for the stored figure, a non-digit ends the
// command with "-", and four digits set the calibration. An empty return tells feed() to keep
// collecting.
QByteArray SimulatedBoard::calibrate(char byte) {
    gk_->append(byte);
    if (*gk_ == "?")
        return "+" + QByteArray::number(calibratedMv_).rightJustified(4, '0');
    if (byte < '0' || byte > '9')
        return "-";
    if (gk_->size() < 4)
        return {};
    // the reference that makes the board read the rail as the meter does
    const double rail = voltages.left(5).trimmed().toDouble();
    // The meter's figure is in hundredths of a volt. For example, referenceMv 1100, a rail read as
    // 12.05 and digits "1200" give 1100*1200/1205, which rounds to 1095, answered "+1095".
    const int mv = rail > 0 ? qRound(referenceMv * gk_->toInt() / (100 * rail)) : 0;
    if (mv < protocol::kReferenceLowestMv || mv > protocol::kReferenceHighestMv)
        return "-";
    calibratedMv_ = mv;
    return "+" + QByteArray::number(mv).rightJustified(4, '0');
}

// Programming can only clear bits. For example, flash 0xF0 with 0x30 wanted becomes 0x30, while
// 0x0F wanted fails at once.
bool SimulatedBoard::programRow() {
    const int base = (row_ * 16) % int(flash_.size());
    // what the board reads at an address: nothing drives the lines of an empty socket, and LB2
    // hides the contents
    const auto seen = [&](int k) { return !chipSeen() ? char(0xFF) : lockLevel_ >= 2 ? lockedByte : flash_[base + k]; };
    for (int k = 0; k < 16; ++k) {
        const char want = rowBytes_[k];
        if (seen(k) == want)
            continue;
        if ((seen(k) & want) != want)
            return false; // a bit at 0 that the byte needs at 1: only an erase sets it
        // Under LB1 or with an empty socket nothing changes, so the check below fails unless the
        // byte already matched.
        if (lockLevel_ == 0 && chipSeen())
            flash_[base + k] = char(flash_[base + k] & want); // LB1 stops programming
        if (seen(k) != want)
            return false; // each byte verified as it is programmed
    }
    return true;
}

// Leaves the flash, lockLevel_, calibratedMv_, chipIn_, the identity and the fault counters as
// they are.
void SimulatedBoard::reset() {
    mode_ = Mode::Idle;
    commandStarted_ = false;
    lockStarted_ = false;
    gk_.reset();
    refusing_ = false;
    row_ = 0;
    rowsDone_ = 0;
    rowAnnounced_ = false;
    rowBytes_.clear();
    fastStarted_ = false;
    fastRead_ = false;
    lineRate_ = 0;
    framing_ = false;
    frame_.clear();
}

// A write mode ended this way still reports the flash change, as a "-" would. Keeping a 'G' lets
// the next byte complete a command.
void SimulatedBoard::strayByte(char byte) {
    // the host that entered the mode is gone (its bytes are whole on this line): a new one's
    // "GC" is heard at once
    if (mode_ == Mode::Write && onFlashChanged)
        onFlashChanged();
    mode_ = Mode::Idle;
    fastRead_ = false;
    lineRate_ = 0;
    commandStarted_ = byte == 'G';
}

// The address is big-endian: 0x01 0x20 gives 288/16, row 18. spoilt_ counts up only for frames of
// that row.
bool SimulatedBoard::spoilNow(const QByteArray& address) {
    const int row = (quint8(address[0]) << 8 | quint8(address[1])) / 16;
    return row == faults.spoilRow && spoilt_++ < faults.spoilTimes;
}

// frame_ holds the 2 address bytes, 16 data bytes and a high-first 2-byte check. A frame that
// fails the check answers "!" without touching refusing_. refuseWriteRow compares against
// rowsDone_, the frames taken so far, not the address's row.
SimulatedBoard::Reply SimulatedBoard::framedRow() {
    const QByteArray address = frame_.left(2);
    const quint16 check = quint16(quint8(frame_[18]) << 8 | quint8(frame_[19]));
    const bool spoilt = spoilNow(address);
    if (spoilt || protocol::frameCheck(frame_.left(18)) != check)
        return {'!' + address, 0};
    if (refusing_)
        return {'-' + address, 0};
    row_ = (quint8(address[0]) << 8 | quint8(address[1])) / 16;
    rowBytes_ = frame_.mid(2, 16);
    const bool taken = programRow() && rowsDone_ != faults.refuseWriteRow;
    refusing_ = !taken;
    ++rowsDone_;
    if (onRowDone)
        onRowDone(mode_, rowsDone_);
    return {(taken ? '+' : '-') + address, 16 * programNsPerByte};
}

// Each request names its own row, so the ++row_ below only matters to whatever reads row_ next.
SimulatedBoard::Reply SimulatedBoard::framedReadAnswer() {
    row_ = (quint8(frame_[0]) << 8 | quint8(frame_[1])) / 16;
    QByteArray answer = protocol::frame(row_ * 16, rowBytes());
    if (rowsDone_ == faults.garbleReadRow || spoilNow(frame_.left(2)))
        answer[7] = char(answer[7] ^ 0x10);
    if (rowsDone_ == faults.shortReadRow)
        answer.chop(2);
    ++row_;
    ++rowsDone_;
    if (onRowDone)
        onRowDone(mode_, rowsDone_);
    return {answer, 0};
}

QByteArray SimulatedBoard::rowBytes() const {
    const int size = int(flash_.size());
    const int base = (row_ * 16) % size; // the chip's address counter wraps at its size
    // no chip: nothing drives the data lines; LB2: the chip no longer gives its contents
    return !chipSeen() || lockLevel_ >= 2 ? QByteArray(16, chipSeen() ? lockedByte : char(0xFF)) : flash_.mid(base, 16);
}

// Sixteen raw bytes, then a check seeded with the row's low byte. The caller advances row_ and
// rowsDone_.
SimulatedBoard::Reply SimulatedBoard::bulkAnswer() {
    QByteArray answer = rowBytes();
    answer += protocol::bulkCheck(row_ % 256, answer.constData(), 16);
    if (rowsDone_ == faults.garbleReadRow)
        answer[5] = char(answer[5] ^ 0x10);
    if (rowsDone_ == faults.shortReadRow)
        answer.chop(2);
    return {answer, 0};
}

// 32 hex digits: the garble fault puts a non-hex 'G' at digit 5, and the short fault cuts the
// answer to 30 digits.
SimulatedBoard::Reply SimulatedBoard::rowAnswer() {
    QByteArray digits = rowBytes().toHex().toUpper();
    if (rowsDone_ == faults.garbleReadRow)
        digits[5] = 'G';
    if (rowsDone_ == faults.shortReadRow)
        digits.chop(2);
    return {digits, 0};
}

// A byte at the host's rate while a fast line holds is dropped, unless the fast read was never
// confirmed. In that case the board is reset to Idle and the same byte is then handled as a fresh
// one.
SimulatedBoard::Reply SimulatedBoard::feed(char byte) {
    Reply reply;
    if (lineRate_ != 0 && hostRate != 0 && hostRate != lineRate_) {
        // A fast line that no request confirmed has gone back by itself before a host that
        // waits out the board's bound speaks again; later, the byte is garbage on the line.
        const bool timedOut = fastRead_ && !fastConfirmed_;
        reset(); // back to idle at the host's rate
        if (!timedOut)
            return reply;
    } else if (fastRead_ && mode_ == Mode::Read) {
        fastConfirmed_ = true;
    }
    // This is measured before the byte is handled. With silentAfterRows 2, rows 0 and 1 are
    // answered, and the byte that completes row 2 already sees rowsDone_ 2. The state still
    // advances; only the replies are cleared.
    const bool fallenSilent = faults.silentAfterRows >= 0 && rowsDone_ >= faults.silentAfterRows &&
                              (mode_ == Mode::Write || mode_ == Mode::Read);
    switch (mode_) {
    case Mode::Idle:
        // While "GK" is collecting, digits must not be taken as the start of a command.
        if (gk_) {
            reply.bytes = calibrate(byte);
            if (!reply.bytes.isEmpty())
                gk_.reset();
            break;
        }
        if (lockStarted_) {
            lockStarted_ = false;
            // The level only ever rises, and an empty socket still answers "+".
            if ((byte == '1' || byte == '2') && railGood()) {
                if (chipSeen())
                    lockLevel_ = std::max(lockLevel_, byte - '0');
                reply = {"+", lockNs};
            } else {
                reply.bytes = "-";
            }
            break;
        }
        if (fastStarted_) {
            fastStarted_ = false;
            static constexpr qint32 kRates[] = {250'000, 500'000, 1'000'000};
            if (byte < '1' || byte > '3' || faults.refuseFast) {
                reply.bytes = "-";
                break;
            }
            reply.bytes = "+";
            mode_ = Mode::Read;
            row_ = 0;
            rowsDone_ = 0;
            fastRead_ = true;
            fastConfirmed_ = false;
            // With deafFast the line stays at hostRate, so the rate-mismatch branch never fires.
            lineRate_ = faults.deafFast ? hostRate : kRates[byte - '1'];
            break;
        }
        // A byte other than 'G' is dropped without an answer.
        if (!commandStarted_) {
            commandStarted_ = byte == 'G';
            break;
        }
        commandStarted_ = false;
        switch (byte) {
        case 'C':
            reply.bytes = connectAnswer ? connectAnswer() : "+" + identity_;
            break;
        case 'S':
            reply.bytes = chipSeen() ? "+1E" + QByteArray::number(deviceCode_, 16).toUpper().rightJustified(2, '0')
                                     : QByteArray("+FFFF");
            // signatures_ survives reset(), and the value 0 never matches because the count starts
            // at 1.
            if (++signatures_ == faults.lateSignature)
                reply.busyNs = 150'000'000;
            break;
        case 'E':
            if (!railGood()) {
                reply.bytes = "-";
                break;
            }
            // With no chip the erase still answers "+" and notifies listeners, while the flash
            // keeps its contents.
            if (chipSeen()) {
                flash_.fill(char(0xFF));
                lockLevel_ = 0;
            }
            reply = {"+", eraseNs};
            if (onFlashChanged)
                onFlashChanged();
            break;
        case 'V':
            reply.bytes = measured();
            // Measure mode waits for the host's "+" to go back to Idle.
            mode_ = Mode::Measure;
            break;
        case 'W':
        case 'R':
            if (byte == 'W' && !railGood()) {
                reply.bytes = "-"; // refused before the chip is touched
                break;
            }
            reply.bytes = "+";
            mode_ = byte == 'W' ? Mode::Write : Mode::Read;
            row_ = 0;
            rowsDone_ = 0;
            rowAnnounced_ = false;
            refusing_ = false;
            break;
        case 'L':
            // On a board without "lock" the "GL" is consumed silently, and the next byte is read
            // as a new start.
            lockStarted_ = locks_; // a classic board knows no "GL"
            break;
        case 'F':
            fastStarted_ = fast_;
            break;
        case 'K':
            if (calibrates_)
                gk_.emplace();
            break;
        default:
            // Keeps "GGC" working: a repeated 'G' still starts a command.
            commandStarted_ = byte == 'G';
            break;
        }
        break;
    case Mode::Measure:
        if (byte == '+')
            mode_ = Mode::Idle;
        else
            strayByte(byte);
        break;
    case Mode::Write:
        if (framing_) {
            frame_ += byte;
            if (frame_.size() < protocol::kFrameLength)
                break;
            framing_ = false;
            reply = framedRow();
        } else if (crc_ && byte == protocol::kFrameStart) {
            framing_ = true;
            frame_.clear();
        } else if (rowAnnounced_) {
            rowBytes_ += byte;
            if (rowBytes_.size() < 16)
                break;
            rowAnnounced_ = false;
            // A refused row is read in full but never programmed or counted, and it takes no busy
            // time.
            if (refusing_) {
                reply.bytes = "-"; // read, not programmed
                break;
            }
            // a row is acknowledged only when every byte reads back as sent
            const bool taken = programRow();
            // The refuseWriteRow fault is checked after programRow(), so that row is programmed
            // even though it is answered "-".
            reply = {!taken || rowsDone_ == faults.refuseWriteRow ? QByteArray("-") : QByteArray("+"),
                     16 * programNsPerByte};
            // Without "stream" the board keeps programming the rows that follow a "-".
            refusing_ = streams_ && reply.bytes == "-";
            ++row_;
            ++rowsDone_;
            if (onRowDone)
                onRowDone(mode_, rowsDone_);
        } else if (byte == '+') {
            rowAnnounced_ = true;
            rowBytes_.clear();
        } else if (byte == '-') {
            mode_ = Mode::Idle;
            if (onFlashChanged)
                onFlashChanged();
        } else {
            strayByte(byte);
        }
        break;
    case Mode::Read:
        if (framing_) {
            frame_ += byte;
            // A read request frame is only the 2 address bytes.
            if (frame_.size() < 2)
                break;
            framing_ = false;
            reply = framedReadAnswer();
        } else if (crc_ && byte == protocol::kFrameStart) {
            framing_ = true;
            frame_.clear();
        } else if (byte == '+' || (byte == '*' && bulk_)) {
            reply = byte == '+' ? rowAnswer() : bulkAnswer();
            ++row_;
            ++rowsDone_;
            if (onRowDone)
                onRowDone(mode_, rowsDone_);
        } else if (byte == '-') {
            mode_ = Mode::Idle;
            // The "+" still goes out at the fast rate. lineRate_ then returns to following the
            // host.
            if (fastRead_)
                reply.bytes = "+"; // at the fast rate; then the line goes back
            fastRead_ = false;
            lineRate_ = 0;
        } else {
            strayByte(byte);
        }
        break;
    }
    // Only a non-empty reply is replaced, and silence below wins over answerWith.
    if (!reply.bytes.isEmpty() && !faults.answerWith.isEmpty())
        reply.bytes = faults.answerWith;
    if (faults.silent || fallenSilent)
        reply.bytes.clear();
    return reply;
}

} // namespace tarnwick
