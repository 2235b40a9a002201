#include "device/DeviceOperations.h"

#include "image/HexParser.h"
#include "protocol/Protocol.h"

#include <algorithm>

namespace tarnwick {

using namespace protocol;

namespace {

// A rail's figure as the board writes it: digits with at most one point, blanks around them.
bool isFigure(QStringView text) {
    text = text.trimmed();
    int digits = 0, points = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('.'))
            ++points;
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

} // namespace

bool Signature::wellFormed() const {
    return answer.size() == kSignatureLength && isAck(answer) && hexBytes(QStringView(answer).mid(1)).has_value();
}

DeviceError DeviceOperations::error(DeviceErrorKind kind, Exchange exchange, int row, int rows) const {
    return DeviceError{kind, exchange, row, rows, s_.Str.toLatin1(), QString()};
}

DeviceErrorKind DeviceOperations::silence() const {
    if (!s_.isOpen())
        return DeviceErrorKind::PortGone;
    return s_.Str.isEmpty() ? DeviceErrorKind::NoAnswer : DeviceErrorKind::Refused;
}

Nanos DeviceOperations::bound(Nanos classic) const {
    return answerBound(s_.board.has_value(), classic);
}

bool DeviceOperations::waitForAck(Nanos bound) {
    // the first character decides whether it is an acknowledgement
    s_.waitFor([this] { return !s_.Str.isEmpty(); }, bound);
    return isAck(s_.Str);
}

Result<Connection, DeviceError> DeviceOperations::connect(Nanos deadline, const std::function<void(int)>& attemptDone) {
    s_.board.reset();
    if (!s_.isOpen())
        return error(DeviceErrorKind::NotOpen, Exchange::Connect);
    const Nanos start = s_.clock().now();
    const qint64 bytesBefore = s_.bytesReceived();
    const qint32 baud = s_.link()->baudRate();
    // An answer is complete at its line end, or when the line has stayed quiet this long: a USB
    // adapter hands on a partly filled packet only when its latency timer (16 ms) runs out, so a
    // shorter gap is no end.
    const Nanos settle = std::max<Nanos>(kConnectSettle, 3 * lineTime(baud, 1));
    // however long the answer, it is taken whole within its line time
    const Nanos lineBound = lineTime(baud, kConnectAnswerMax) + settle;
    const QString& Str = s_.Str;
    QByteArray lastAnswer; // the last thing that came, for the failure's report
    int unconfirmed = 0;   // answers that started with "+" without a second one after them
    Nanos nextAttempt = start;
    // one exchange: its complete answer, when it starts with "+"
    // `ours`: the confirmation of an answer that began as ours, whose board, had it lagged behind
    // the sequence, may still owe the rest of an earlier answer: lines before one that begins as
    // ours are dropped
    auto exchange = [&](Nanos bound, bool ours = false) -> std::optional<QString> {
        s_.purge();
        s_.emptyStr();
        s_.send(kConnect);
        const auto acknowledged = [&] {
            for (qsizetype end; ours && !beginsAsOurs(Str) && (end = Str.indexOf(QLatin1Char('\n'))) >= 0;)
                s_.Str.remove(0, end + 1);
            return isAck(Str);
        };
        // noise does not end the wait early: the next "GC" goes no sooner than 200 ms after this
        s_.waitFor(acknowledged, bound);
        if (!Str.isEmpty())
            lastAnswer = Str.toLatin1().left(kConnectAnswerMax);
        if (!isAck(Str))
            return std::nullopt;
        const Nanos until = s_.clock().now() + lineBound;
        // our board's identity is taken to its line end, whatever gaps the line puts in it
        const Nanos ourUntil = s_.clock().now() + kOurAnswerWait + lineTime(baud, kIdentityMaxLength);
        const auto ended = [&] { return Str.contains(QLatin1Char('\n')); };
        while (!ended() && beginsAsOurs(Str) && s_.clock().now() < ourUntil)
            s_.waitFor([&] { return ended() || !beginsAsOurs(Str); }, ourUntil - s_.clock().now());
        while (!ended() && s_.clock().now() < until) {
            const qsizetype had = Str.size();
            if (!s_.waitFor([&] { return Str.size() > had; }, std::min(settle, until - s_.clock().now())))
                break;
        }
        lastAnswer = Str.toLatin1().left(kConnectAnswerMax);
        return Str;
    };
    int attempts = 0;
    while (true) {
        if (!s_.isOpen())
            return error(DeviceErrorKind::PortGone, Exchange::Connect);
        if (nextAttempt - start >= deadline)
            break;
        // never more than one attempt in any 200 ms, whatever ended the one before
        s_.Delay(nextAttempt - s_.clock().now());
        nextAttempt = s_.clock().now() + kConnectWait;
        ++attempts;
        // the last attempt ends with the deadline
        const std::optional<QString> answer =
            exchange(std::clamp<Nanos>(start + deadline - s_.clock().now(), 20ms, kConnectWait));
        if (attemptDone)
            attemptDone(attempts - 1);
        if (answer) {
            // A second "GC" confirms it: a stray "+" at the head of a bootloader's bytes or of
            // noise is not followed by another.
            ++attempts;
            nextAttempt = s_.clock().now() + kConnectWait;
            // a board that began to name itself ours gets the time every answer of ours gets
            const bool ours = beginsAsOurs(*answer);
            if (exchange(answerBound(ours, kConnectWait), ours)) {
                s_.emptyStr();
                Connection c{attempts, s_.bytesReceived() - bytesBefore, s_.clock().now() - start, answer->toLatin1(),
                             std::nullopt};
                c.board = BoardIdentity::parse(c.answer.mid(1));
                s_.board = c.board;
                return c;
            }
            ++unconfirmed;
        }
    }
    DeviceError e = error(DeviceErrorKind::NoAnswer, Exchange::Connect);
    e.received = lastAnswer;
    e.bytesSeen = s_.bytesReceived() - bytesBefore;
    e.waited = s_.clock().now() - start;
    e.unconfirmed = unconfirmed;
    return e;
}

Result<Signature, DeviceError> DeviceOperations::readSignature() {
    s_.emptyStr();
    s_.purge();
    s_.send(kSignature);
    const QString& Str = s_.Str;
    // A board of ours that lagged behind the connect (a stalled machine) may still owe the answer
    // to a "GC", or its tail when its head came before the purge: a signature has no line end, so
    // every line is dropped, and an answer of ours is complete only as "+" and four characters
    // (anything else waits out the bound, in case it is such a line).
    const auto complete = [&] {
        if (!s_.board)
            return Str.size() >= kSignatureLength || (!Str.isEmpty() && !isAck(Str));
        for (qsizetype end; (end = Str.indexOf(QLatin1Char('\n'))) >= 0;)
            s_.Str.remove(0, end + 1);
        return Str.size() >= kSignatureLength && isAck(Str) && !beginsAsOurs(Str);
    };
    s_.waitFor(complete, bound(kSignatureWait));
    if (!isAck(Str))
        return error(silence(), Exchange::Signature);
    Signature sig;
    sig.answer = Str;
    sig.maker = Str.mid(1, 2);
    sig.device = Str.mid(3, 2);
    sig.chip = chipFromDevice(sig.device).value_or(Chip::AT89C2051);
    return sig;
}

Result<Done, DeviceError> DeviceOperations::erase() {
    // Every command starts with nothing waiting, so a late answer to the one before (still in
    // the port's buffers) is never read as this one's.
    s_.purge();
    s_.emptyStr();
    s_.send(kErase);
    if (waitForAck(s_.board && s_.board->has(feature::kFamily) ? kFamilyEraseWait : kEraseWait)) {
        lockSet_ = false; // the erase clears the lock bits
        return Done{};
    }
    return whyRefused(error(silence(), Exchange::Erase));
}

Result<Voltages, DeviceError> DeviceOperations::measureVoltages() {
    s_.purge();
    s_.emptyStr();
    s_.send(kVoltages);
    const QString& Str = s_.Str;
    s_.waitFor([&] { return Str.size() >= kVoltageLength; }, bound(kVoltageWait));
    if (Str.size() != kVoltageLength) {
        DeviceError e = error(Str.isEmpty() ? silence() : DeviceErrorKind::BadAnswer, Exchange::Voltages);
        return e;
    }
    // nine characters of noise are no voltages
    if (!isFigure(QStringView(Str).left(5)) || !isFigure(QStringView(Str).mid(5, 4)))
        return error(DeviceErrorKind::BadAnswer, Exchange::Voltages);
    return Voltages{Str.left(5), Str.mid(5, 4)};
}

void DeviceOperations::endMeasurement() {
    s_.send(kNext);
}

bool DeviceOperations::enterMode(const QString& command) {
    s_.purge();
    s_.emptyStr();
    s_.send(command);
    return waitForAck(bound(kModeWait));
}

DeviceError DeviceOperations::whyRefused(DeviceError e) {
    // a classic board is asked nothing more
    if (e.kind != DeviceErrorKind::Refused || !s_.board || !s_.board->has(feature::kGuard))
        return e;
    const auto v = measureVoltages();
    if (!v)
        return e; // silent or short: not in measurement mode, so nothing to end
    endMeasurement();
    bool programmingRead = false;
    const Rails rails{v->programming.trimmed().toDouble(&programmingRead), v->reading.trimmed().toDouble()};
    if (programmingRead && (rails.programming < kProgrammingLowest || rails.programming > kProgrammingHighest))
        e.rails = rails;
    return e;
}

QByteArray DeviceOperations::rowBytes(int row) const {
    QByteArray bytes(kRowBytes, char(0xFF));
    for (int k = 0; k < kRowBytes; ++k)
        bytes[k] = char(imageByte(*writing_, long(row) * kRowBytes + k));
    return bytes;
}

Result<Transfer, DeviceError> DeviceOperations::write(const Image& image, int end, Chip chip,
                                                      const TransferHooks& hooks) {
    writing_ = &image;
    chip_ = chip;
    const Nanos start = s_.clock().now();
    if (!enterMode(kWriteMode))
        return whyRefused(error(silence(), Exchange::WriteMode));
    if (hooks.modeEntered)
        hooks.modeEntered();

    // Rows past the chip would wrap round in its address counter and overwrite its first rows.
    const int lastRow = std::min(end / kRowBytes, chipLastRow(chip));
    if (framesRows())
        return framedWrite(hooks, lastRow, start);
    if (!classic && s_.board && s_.board->has(feature::kStream))
        return streamRows(hooks, lastRow, start);
    const int rows = lastRow + 1;
    const Nanos bound = rowBound(s_.link()->baudRate(), 1 + kRowBytes + 1);
    // Whatever ends a write early, "-" takes the board back to idle, so the next command finds
    // it listening.
    auto stop = [&](DeviceErrorKind kind, int row) {
        DeviceError e = error(kind, Exchange::WriteRow, row, rows);
        if (kind != DeviceErrorKind::PortGone)
            s_.send(kEnd);
        return e;
    };
    for (int i = 0; i <= lastRow; ++i) {
        if (hooks.cancelled && hooks.cancelled())
            return stop(DeviceErrorKind::Cancelled, i);
        s_.emptyStr(); // the acknowledgement tested must be this row's
        s_.send(kNext);
        s_.Delay(kRowPause);
        s_.sendBytes(rowBytes(i));
        s_.Frdp = false;
        if (!s_.waitFor([this] { return !s_.Str.isEmpty(); }, bound) || !isAck(s_.Str))
            return stop(silence(), i);
        if (hooks.rowDone)
            hooks.rowDone(i, lastRow);
    }
    s_.send(kEnd);
    return Transfer{rows, rows * kRowBytes, s_.clock().now() - start, {}};
}

// The board takes each row into a buffer while it programs the one before, so the next row goes
// out without waiting for the last one's answer, and without the pause: at most kStreamWindow
// rows are unanswered. Each row is still answered, in order, one character: "+" programmed,
// anything else refused.
Result<Transfer, DeviceError> DeviceOperations::streamRows(const TransferHooks& hooks, int lastRow, Nanos start) {
    const int rows = lastRow + 1;
    // the oldest row's answer may wait for the row before it to be programmed first
    const Nanos bound = rowBound(s_.link()->baudRate(), kStreamWindow * (1 + kRowBytes) + 1);
    const QString& Str = s_.Str;
    s_.emptyStr(); // from here on, character k is row k's answer
    int sent = 0;
    int answered = 0;
    auto awaitAnswer = [&] { return s_.waitFor([&] { return Str.size() > answered; }, bound); };
    auto quiet = [&] { return s_.isOpen() ? DeviceErrorKind::NoAnswer : DeviceErrorKind::PortGone; };
    // takes the answers that have come, in order; the first refused row, or -1
    auto take = [&] {
        while (answered < sent && answered < Str.size()) {
            if (Str.at(answered) != QLatin1Char('+'))
                return answered;
            ++answered;
            if (hooks.rowDone)
                hooks.rowDone(answered - 1, lastRow);
        }
        return -1;
    };
    // Ends the write early. After a refusal the board answers each row still in flight with "-"
    // without programming it; those answers are taken here, so none is left for the next
    // command. Then "-", where a row's "+" would be, takes the board back to idle.
    auto stop = [&](DeviceErrorKind kind, int row) {
        if (kind == DeviceErrorKind::Refused)
            while (Str.size() < sent) {
                const qsizetype had = Str.size();
                if (!s_.waitFor([&] { return Str.size() > had; }, bound))
                    break;
            }
        DeviceError e = error(kind, Exchange::WriteRow, row, rows);
        e.received = row < Str.size() ? QByteArray(1, Str.at(row).toLatin1()) : QByteArray();
        if (s_.isOpen())
            s_.send(kEnd);
        return e;
    };
    while (answered < rows) {
        while (sent < rows && sent - answered < kStreamWindow) {
            if (hooks.cancelled && hooks.cancelled()) {
                // a cancel stops at a row boundary: the rows in flight are programmed and
                // answered first
                while (answered < sent) {
                    if (!awaitAnswer())
                        return stop(quiet(), answered);
                    if (const int refused = take(); refused >= 0)
                        return stop(DeviceErrorKind::Refused, refused);
                }
                return stop(DeviceErrorKind::Cancelled, sent);
            }
            s_.sendBytes(kNext.toLatin1() + rowBytes(sent));
            ++sent;
        }
        if (!awaitAnswer())
            return stop(quiet(), answered);
        if (const int refused = take(); refused >= 0)
            return stop(DeviceErrorKind::Refused, refused);
    }
    s_.send(kEnd);
    return Transfer{rows, rows * kRowBytes, s_.clock().now() - start, {}};
}

bool DeviceOperations::framesRows() const {
    return !classic && s_.board && s_.board->has(feature::kCrc) && s_.board->has(feature::kStream) &&
           s_.board->has(feature::kBulk);
}

void DeviceOperations::awaitQuiet() {
    // at a slow rate the rows asked ahead take their line time to come out
    const Nanos until = s_.clock().now() + kResyncBound + lineTime(s_.link()->baudRate(), kBulkWindow * kFrameLength);
    while (s_.isOpen() && s_.clock().now() < until) {
        const qsizetype had = s_.Str.size();
        if (!s_.waitFor([&] { return s_.Str.size() > had; }, std::min<Nanos>(kResyncQuiet, until - s_.clock().now())))
            return;
    }
}

// Framed rows, up to kFramedWindow in flight. Each answer names the row's address; one
// that is not "+" or "-" for the row awaited (a frame spoilt on the line either way, a lost or
// a late answer) costs a try: the host waits until the board is quiet and sends the row again
// (a row the chip already holds programs nothing). The board is asked to enter write mode again
// first when it may have left it: nothing from it for longer than it keeps a mode without
// bytes, less a margin. A "-" for the row is the chip's refusal, which no retry mends.
Result<Transfer, DeviceError> DeviceOperations::framedWrite(const TransferHooks& hooks, int lastRow, Nanos start) {
    const int rows = lastRow + 1;
    const qint32 baud = s_.link()->baudRate();
    // the oldest row's answer may wait for the row before it, and for a stall the board waits out
    const Nanos bound = rowBound(baud, kFramedWindow * kFramedWriteLength + kFramedAnswerLength) + kFrameByteWait;
    const QString& Str = s_.Str;
    s_.emptyStr();
    int first = 0; // the row whose answer Str starts with
    int sent = 0;
    int answered = 0;
    int tries = 1; // of row `answered`
    Nanos heard = s_.clock().now();
    const auto answerOf = [&](int row) {
        return Str.mid(qsizetype(row - first) * kFramedAnswerLength, kFramedAnswerLength).toLatin1();
    };
    const auto expected = [&](char status, int row) { return status + frameAddress(row * kRowBytes); };
    const auto stop = [&](DeviceErrorKind kind, int row, const QByteArray& received) {
        while (s_.isOpen() && Str.size() < qsizetype(sent - first) * kFramedAnswerLength) {
            const qsizetype had = Str.size();
            if (!s_.waitFor([&] { return Str.size() > had; }, bound))
                break;
        }
        DeviceError e = error(kind, Exchange::WriteRow, row, rows);
        e.received = received;
        if (s_.isOpen())
            s_.send(kEnd);
        return e;
    };
    while (answered < rows) {
        while (sent < rows && sent - answered < kFramedWindow) {
            if (hooks.cancelled && hooks.cancelled())
                return stop(DeviceErrorKind::Cancelled, sent, {});
            s_.sendBytes(kFrameStart + frame(sent * kRowBytes, rowBytes(sent)));
            ++sent;
        }
        const qsizetype need = qsizetype(answered - first + 1) * kFramedAnswerLength;
        const qsizetype had = Str.size();
        s_.waitFor([&] { return Str.size() >= need; }, bound);
        if (Str.size() > had)
            heard = s_.clock().now();
        const QByteArray answer = answerOf(answered);
        if (answer == expected('+', answered)) {
            ++answered;
            tries = 1;
            if (hooks.rowDone)
                hooks.rowDone(answered - 1, lastRow);
            continue;
        }
        if (!s_.isOpen())
            return error(DeviceErrorKind::PortGone, Exchange::WriteRow, answered, rows);
        if (answer == expected('-', answered))
            return stop(DeviceErrorKind::Refused, answered, answer);
        // a line fault: the row goes again, from a board that has dropped what it could not take
        for (;;) {
            if (++tries > kRowTries)
                return stop(answer.isEmpty() ? DeviceErrorKind::NoAnswer : DeviceErrorKind::BadAnswer, answered,
                            answer);
            awaitQuiet();
            if (!Str.isEmpty())
                heard = s_.clock().now();
            s_.emptyStr();
            first = sent = answered;
            if (s_.clock().now() - heard < kModeKept)
                break;
            // the board may have left write mode: it says "+" when it is in it again
            s_.purge();
            s_.send(kWriteMode);
            if (waitForAck(kRowBaseBound)) {
                s_.emptyStr();
                break;
            }
            if (Str.startsWith(QLatin1Char('-')))
                return whyRefused(error(DeviceErrorKind::Refused, Exchange::WriteMode));
        }
    }
    s_.send(kEnd);
    return Transfer{rows, rows * kRowBytes, s_.clock().now() - start, {}};
}

namespace {

// A read row as its Intel HEX data record
QString readRecord(int row, const QString& digits) {
    return QStringLiteral(":10%1").arg(row * kRowBytes, 4, 16, QLatin1Char('0')).toUpper() + QStringLiteral("00") +
           digits;
}

} // namespace

bool DeviceOperations::readsInBulk() const {
    return !classic && s_.board && s_.board->has(feature::kBulk);
}

bool DeviceOperations::readsFast() const {
    return readsInBulk() && s_.board->has(feature::kFast) && s_.link()->baudRate() < kFastRate;
}

// A read that took every row: the image is the chip's, the records end with the end-of-file one.
Transfer DeviceOperations::readDone(Transfer transfer, const Image& data, int rows, Nanos start) {
    transfer.records.append(QStringLiteral(":00000001FF"));
    readData_ = data;
    transfer.rows = rows;
    transfer.bytes = rows * kRowBytes;
    transfer.elapsed = s_.clock().now() - start;
    const bool allFF =
        std::all_of(data.begin(), data.begin() + transfer.bytes, [](std::uint8_t b) { return b == 0xFF; });
    transfer.lockMayHide = allFF && (lockSet_ || (s_.board && s_.board->has(feature::kLock)));
    return transfer;
}

Result<ReadBack, DeviceError> DeviceOperations::read(Chip chip, const TransferHooks& hooks) {
    chip_ = chip;
    auto r = readRows(hooks);
    if (!r)
        return r.error();
    ReadBack back;
    static_cast<Transfer&>(back) = std::move(*r);
    back.data = QByteArray(reinterpret_cast<const char*>(readData_.data()), back.bytes);
    return back;
}

Result<Transfer, DeviceError> DeviceOperations::readRows(const TransferHooks& hooks) {
    const Nanos start = s_.clock().now();
    if (readsFast())
        if (auto fast = fastRead(hooks, start))
            return std::move(*fast);
    if (!enterMode(kReadMode))
        return error(silence(), Exchange::ReadMode);
    if (hooks.modeEntered)
        hooks.modeEntered();
    if (framesRows())
        return framedRead(hooks, start, 0);
    if (readsInBulk())
        return bulkRows(hooks, start);

    const int nAE = chipLastRow(chip_);
    const int rows = nAE + 1;
    const Nanos bound = rowBound(s_.link()->baudRate(), 1 + kRowDigits);
    const QString& Str = s_.Str;
    auto stop = [&](DeviceErrorKind kind, int row) {
        DeviceError e = error(kind, Exchange::ReadRow, row, rows);
        if (kind != DeviceErrorKind::PortGone)
            s_.send(kEnd);
        return e;
    };
    Image data = erasedImage();
    Transfer transfer;
    transfer.records.reserve(rows + 1);
    for (int i = 0; i <= nAE; ++i) {
        if (hooks.cancelled && hooks.cancelled())
            return stop(DeviceErrorKind::Cancelled, i);
        s_.emptyStr();
        s_.purge();
        s_.send(kNext);
        s_.Frdp = false;
        // complete at 32 characters, or as soon as one of them cannot be a digit
        const bool complete = s_.waitFor(
            [&] { return Str.size() >= kRowDigits || !hexBytes(QStringView(Str).left(Str.size() & ~1)); }, bound);
        if (!complete && Str.isEmpty())
            return stop(silence(), i);
        const auto bytes = Str.size() == kRowDigits ? hexBytes(Str) : std::nullopt;
        if (!bytes)
            return stop(DeviceErrorKind::BadAnswer, i);
        std::copy(bytes->begin(), bytes->end(), data.begin() + i * kRowBytes);
        transfer.records.append(readRecord(i, Str));
        if (hooks.rowDone)
            hooks.rowDone(i, nAE);
    }
    s_.send(kEnd);
    return readDone(std::move(transfer), data, rows, start);
}

std::optional<Result<Transfer, DeviceError>> DeviceOperations::fastRead(const TransferHooks& hooks, Nanos start) {
    SerialLink* link = s_.link();
    const qint32 connectRate = link->baudRate();
    if (!enterMode(kFastReadMode))
        return std::nullopt; // refused: the board is idle at the connect rate
    if (!link->tryBaudRate(kFastRate)) {
        // the adapter cannot make the rate: the board, hearing nothing at it, goes back by itself
        s_.Delay(kFastConfirmWait);
        return std::nullopt;
    }
    s_.emptyStr();
    const bool framed = framesRows();
    const int length = framed ? kFrameLength : kBulkRowLength;
    s_.sendBytes(framed ? kFrameStart + frameAddress(0) : QByteArray(1, kBulkNext.front().toLatin1()));
    const QString& Str = s_.Str;
    const bool whole = s_.waitFor([&] { return Str.size() >= length; }, kOurAnswerWait);
    const QByteArray first = Str.left(length).toLatin1();
    const bool fits =
        whole && (framed ? frameFits(first, 0) : bulkCheck(0, first.constData(), kRowBytes) == first.back());
    if (fits) {
        if (hooks.modeEntered)
            hooks.modeEntered();
        return framed ? framedRead(hooks, start, connectRate) : bulkRows(hooks, start, connectRate);
    }
    // not confirmed: a board that heard nothing goes back on its own within its bound; one that
    // answered askew is told to end the mode
    if (!Str.isEmpty())
        s_.send(kEnd);
    s_.Delay(kFastConfirmWait);
    link->setBaudRate(connectRate);
    return std::nullopt;
}

void DeviceOperations::endRead(qint32 fastFrom) {
    const qsizetype had = s_.Str.size();
    s_.send(kEnd);
    if (fastFrom == 0)
        return;
    // the board changes back once its "+" is out; without it, after its mode's silence
    s_.waitFor([&] { return s_.Str.size() > had && s_.Str.back() == QLatin1Char('+'); }, bound(kModeWait));
    s_.link()->setBaudRate(fastFrom);
}

void DeviceOperations::endReadEarly(qsizetype owed, Nanos bound, qint32 fastFrom) {
    while (s_.isOpen() && s_.Str.size() < owed) {
        const qsizetype had = s_.Str.size();
        if (!s_.waitFor([&] { return s_.Str.size() > had; }, bound))
            break;
    }
    if (s_.isOpen())
        endRead(fastFrom);
    else if (fastFrom != 0)
        s_.link()->setBaudRate(fastFrom);
}

// The rows are asked for ahead, up to kBulkWindow at a time, so the board sends them back to back
// while the host takes those that have come. Each answer is 16 raw bytes and a check byte; an
// answer that does not check, or does not come whole, ends the read.
Result<Transfer, DeviceError> DeviceOperations::bulkRows(const TransferHooks& hooks, Nanos start, qint32 fastFrom) {
    const int lastRow = chipLastRow(chip_);
    const int rows = lastRow + 1;
    const Nanos bound = rowBound(s_.link()->baudRate(), 1 + kBulkRowLength);
    const QString& Str = s_.Str;
    if (fastFrom == 0)
        s_.emptyStr(); // from here on, row k's answer is characters 17 k to 17 k + 16
    int asked = fastFrom == 0 ? 0 : 1;
    int taken = 0;
    auto answered = [&] { return int(Str.size() / kBulkRowLength); };
    // Ends the read early. The rows asked for still come: they are taken here, so none is left
    // for the next command, and then "-" takes the board back to idle.
    auto stop = [&](DeviceErrorKind kind, int row) {
        DeviceError e = error(kind, Exchange::ReadRow, row, rows);
        e.received = Str.mid(qsizetype(row) * kBulkRowLength, kBulkRowLength).toLatin1();
        endReadEarly(qsizetype(asked) * kBulkRowLength, bound, fastFrom);
        return e;
    };
    Image data = erasedImage();
    Transfer transfer;
    transfer.records.reserve(rows + 1);
    while (taken < rows) {
        // a cancel stops asking; the rows asked for are taken first
        if (hooks.cancelled && hooks.cancelled())
            return stop(DeviceErrorKind::Cancelled, asked);
        if (const int more = std::min(rows, taken + kBulkWindow) - asked; more > 0) {
            s_.sendBytes(QByteArray(more, kBulkNext.front().toLatin1()));
            asked += more;
        }
        if (!s_.waitFor([&] { return answered() > taken; }, bound)) {
            const bool partial = Str.size() > qsizetype(taken) * kBulkRowLength;
            return stop(partial       ? DeviceErrorKind::BadAnswer
                        : s_.isOpen() ? DeviceErrorKind::NoAnswer
                                      : DeviceErrorKind::PortGone,
                        taken);
        }
        for (const int ready = answered(); taken < ready; ++taken) {
            const QByteArray answer = Str.mid(qsizetype(taken) * kBulkRowLength, kBulkRowLength).toLatin1();
            if (bulkCheck(taken, answer.constData(), kRowBytes) != answer.back())
                return stop(DeviceErrorKind::BadAnswer, taken);
            for (int k = 0; k < kRowBytes; ++k)
                data[std::size_t(taken * kRowBytes + k)] = static_cast<std::uint8_t>(answer[k]);
            transfer.records.append(readRecord(taken, QString::fromLatin1(answer.left(kRowBytes).toHex().toUpper())));
            if (hooks.rowDone)
                hooks.rowDone(taken, lastRow);
        }
    }
    endRead(fastFrom);
    return readDone(std::move(transfer), data, rows, start);
}

// Framed rows asked ahead, up to kBulkWindow at a time, each by its address. An answer that is
// not the row asked for, whole and checked, costs a try: once the board is quiet the row is
// asked again. A fast read whose row keeps failing goes on at the connect rate before it gives
// up.
Result<Transfer, DeviceError> DeviceOperations::framedRead(const TransferHooks& hooks, Nanos start, qint32 fastFrom) {
    const int lastRow = chipLastRow(chip_);
    const int rows = lastRow + 1;
    const auto boundNow = [&] { return rowBound(s_.link()->baudRate(), kFramedRequestLength + kFrameLength); };
    Nanos bound = boundNow();
    const QString& Str = s_.Str;
    if (fastFrom == 0)
        s_.emptyStr(); // from here on, the answers of rows `first` on
    int first = 0;
    int asked = fastFrom == 0 ? 0 : 1;
    int taken = 0;
    int tries = 1; // of row `taken`
    const auto answerOf = [&](int row) {
        return Str.mid(qsizetype(row - first) * kFrameLength, kFrameLength).toLatin1();
    };
    const auto stop = [&](DeviceErrorKind kind, int row, const QByteArray& received) {
        DeviceError e = error(kind, Exchange::ReadRow, row, rows);
        e.received = received;
        endReadEarly(qsizetype(asked - first) * kFrameLength, bound, fastFrom);
        return e;
    };
    Image data = erasedImage();
    Transfer transfer;
    transfer.records.reserve(rows + 1);
    while (taken < rows) {
        if (hooks.cancelled && hooks.cancelled())
            return stop(DeviceErrorKind::Cancelled, asked, {});
        QByteArray requests;
        for (; asked < std::min(rows, taken + kBulkWindow); ++asked)
            requests += kFrameStart + frameAddress(asked * kRowBytes);
        if (!requests.isEmpty())
            s_.sendBytes(requests);
        const qsizetype need = qsizetype(taken - first + 1) * kFrameLength;
        s_.waitFor([&] { return Str.size() >= need; }, bound);
        bool fault = false;
        for (; taken < asked && Str.size() >= qsizetype(taken - first + 1) * kFrameLength; ++taken) {
            const QByteArray f = answerOf(taken);
            if (!frameFits(f, taken * kRowBytes)) {
                fault = true;
                break;
            }
            for (int k = 0; k < kRowBytes; ++k)
                data[std::size_t(taken * kRowBytes + k)] = static_cast<std::uint8_t>(f[2 + k]);
            transfer.records.append(readRecord(taken, QString::fromLatin1(f.mid(2, kRowBytes).toHex().toUpper())));
            tries = 1;
            if (hooks.rowDone)
                hooks.rowDone(taken, lastRow);
        }
        if (!fault && Str.size() >= need)
            continue;
        if (!s_.isOpen())
            return error(DeviceErrorKind::PortGone, Exchange::ReadRow, taken, rows);
        // a line fault: the row is asked again once the board is quiet
        const QByteArray got = answerOf(taken);
        if (++tries > kRowTries) {
            if (fastFrom == 0)
                return stop(got.isEmpty() ? DeviceErrorKind::NoAnswer : DeviceErrorKind::BadAnswer, taken, got);
            // the fast line keeps failing: the rest at the connect rate
            awaitQuiet();
            endRead(fastFrom);
            fastFrom = 0;
            s_.Delay(kFastConfirmWait);
            bool entered = false;
            for (int attempt = 0; attempt < kRowTries && !entered; ++attempt) {
                awaitQuiet();
                entered = enterMode(kReadMode);
            }
            if (!entered)
                return error(silence(), Exchange::ReadMode);
            bound = boundNow();
            tries = 1;
        } else {
            awaitQuiet();
        }
        s_.emptyStr();
        first = asked = taken;
    }
    endRead(fastFrom);
    return readDone(std::move(transfer), data, rows, start);
}

bool DeviceOperations::canLock() const {
    return s_.board && s_.board->has(feature::kLock);
}

Result<Done, DeviceError> DeviceOperations::lock(int level) {
    // a board that has not named the feature may take "GL" for anything, or hang on it
    if ((level != 1 && level != 2) || !canLock())
        return DeviceError{DeviceErrorKind::Unsupported, Exchange::Lock, -1, 0, {}, {}};
    s_.purge();
    s_.emptyStr();
    s_.send(kLock + QString::number(level));
    lockSet_ = true; // even unanswered, the bits may be set
    if (waitForAck(kLockWait))
        return Done{};
    return whyRefused(error(silence(), Exchange::Lock));
}

} // namespace tarnwick
