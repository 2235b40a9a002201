/*
 * Runs one device command on one board and reports its outcome. run() chooses the steps by command
 * name: it loads the file for write and verify, then opens the port, does the handshake and reads
 * the signature. After that it checks the image against the chip, then runs the command's own
 * step. Every step returns an exit status, and the first nonzero one ends the run. Failures go
 * through fail, which sets the report's exit, error kind and message and prints the message.
 * Device errors first pass through deviceFailure, which builds that message from the error's kind,
 * exchange and row. images_ carries the file image, its end, the chip and the read-back data from
 * step to step.
 */
#include "cli/BoardRun.h"

#include "cli/FileMessages.h"
#include "cli/Printable.h"
#include "cli/Words.h"
#include "core/Interrupt.h"
#include "image/HexDump.h"
#include "image/HexParser.h"
#include "image/ImageFiles.h"
#include "link/LinkFactory.h"
#include "messages/ExchangeNames.h"
#include "messages/PortMessages.h"
#include "protocol/Protocol.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace tarnwick::cli {

namespace {

// What a read of all FF cannot tell, said after a read and with a verification that failed.
const QString kLockMayHide =
    QStringLiteral("the chip reads all 0xFF: lock bit 2 may hide its content (a chip with it set reads all 0xFF); "
                   "only an erase clears it, and the content with it");

// Gives the short error-kind word stored in the report for each DeviceErrorKind. "unknown" is
// returned only for a value outside the named cases.
QString kindName(DeviceErrorKind kind) {
    switch (kind) {
    case DeviceErrorKind::NotOpen:
        return QStringLiteral("not-open");
    case DeviceErrorKind::NoAnswer:
        return QStringLiteral("no-answer");
    case DeviceErrorKind::Refused:
        return QStringLiteral("refused");
    case DeviceErrorKind::BadAnswer:
        return QStringLiteral("bad-answer");
    case DeviceErrorKind::PortGone:
        return QStringLiteral("port-gone");
    case DeviceErrorKind::Cancelled:
        return QStringLiteral("cancelled");
    case DeviceErrorKind::Unsupported:
        return QStringLiteral("unsupported");
    }
    return QStringLiteral("unknown");
}

} // namespace

// Members are built in declaration order, so simulatedTime_ exists before session_ takes its
// address, and started_ reads session_'s clock after the session exists. Only a port named as the
// simulator gets the virtual clock; any other port passes nullptr.
BoardRun::BoardRun(const Options& options, const QString& port, Console& console, CommandReport& report)
    : o_(options), port_(port), console_(console), report_(report),
      session_(isSimulatorName(port) ? &simulatedTime_ : nullptr) {
    ops_.classic = o_.classic;
    // Keeps the link's own account of a failure. NotOpen and PortGone messages use it later, and
    // PortGone falls back to "device removed" when it is still empty.
    QObject::connect(&session_, &LinkSession::linkFailed,
                     [this](const LinkFault& fault) { portReason_ = linkFaultText(fault); });
}

// Subtracts started_ from the session clock's current time and converts the result to seconds. For
// the simulator this is virtual time, not wall time.
double BoardRun::elapsedSeconds() {
    return std::chrono::duration<double>(session_.clock().now() - started_).count();
}

// Any nonzero interrupt signal counts. It is polled after the handshake and, through the transfer
// hooks, between rows.
bool BoardRun::interrupted() const {
    return interruptSignal() != 0;
}

// Overwrites the report's exit, kind and message, so the last failure said is the one reported. It
// returns exit so callers can write return fail(...).
int BoardRun::fail(int exit, const QString& kind, const QString& message) {
    report_.exit = exit;
    report_.errorKind = kind;
    report_.message = message;
    console_.error(message);
    return exit;
}

QString BoardRun::where(const DeviceError& e) const {
    return exchangeName(e, Voice::Tool);
}

// Turns a device error into the report and a message. The error is also kept for lastDeviceError()
// until forgetFailure().
int BoardRun::deviceFailure(const DeviceError& e) {
    lastDeviceError_ = e;
    report_.row = e.row;
    // A row of -1 (as the connect error uses) records no address. Row 3, for example, records
    // address 3 * kRowBytes.
    if (e.row >= 0)
        report_.address = e.row * kRowBytes;
    // Only a write that failed past row 0 has rows before it on the chip, so only then does the
    // message add "partly written".
    const bool partWritten = e.exchange == Exchange::WriteRow && e.row > 0;
    const QString partly = partWritten ? QStringLiteral("; the chip is partly written") : QString();
    QString message;
    int exit = ExitDevice;
    switch (e.kind) {
    case DeviceErrorKind::NotOpen:
        // Uses the link's own failure when a link exists. Otherwise it uses a default PortFailure.
        message = openFailureMessage(port_, session_.link() ? session_.link()->failure() : PortFailure{});
        break;
    case DeviceErrorKind::NoAnswer:
        // No answer to the handshake means no board was found on the port. No answer to a later
        // exchange names that exchange instead.
        message = e.exchange == Exchange::Connect
                      ? noBoardMessage(port_, e, o_.baud)
                      : QStringLiteral("no answer from the board to %1%2").arg(where(e), partly);
        break;
    case DeviceErrorKind::Refused:
        // When the refusal carries the measured rails, both voltages go into the report. The
        // message then compares the programming rail with the protocol's allowed range, and the
        // refusal's text is not shown.
        if (e.rails) {
            // the board measured its rail before touching the chip
            report_.programmingVolts = volts(e.rails->programming);
            report_.readingVolts = volts(e.rails->reading);
            message =
                QStringLiteral("the board refused %1: the programming voltage is %2 V; the board needs %3 to %4 V")
                    .arg(where(e), volts(e.rails->programming), volts(protocol::kProgrammingLowest),
                         volts(protocol::kProgrammingHighest));
            break;
        }
        message =
            QStringLiteral("the board refused %1: it answered '%2'%3").arg(where(e), printable(e.received), partly);
        // a row reads back as sent or is refused; without the erase, old bytes may hold a 0
        // where the image has a 1, and programming cannot set a bit back
        if (e.exchange == Exchange::WriteRow && !o_.erase)
            message += QStringLiteral("; if the chip was not blank there, it needs an erase first (write without "
                                      "--no-erase)");
        break;
    case DeviceErrorKind::BadAnswer:
        // The message states what a valid row reply looks like. In bulk mode that is 16 bytes and
        // a check byte; otherwise it is 32 hexadecimal digits.
        if (e.exchange == Exchange::ReadRow && ops_.readsInBulk())
            message = QStringLiteral("bad answer to %1: '%2' is not 16 bytes and their check byte (a byte lost "
                                     "or changed on the line)")
                          .arg(where(e), printable(e.received));
        else if (e.exchange == Exchange::ReadRow)
            message = QStringLiteral("bad answer to %1: '%2' is not 32 hexadecimal digits")
                          .arg(where(e), printable(e.received));
        else
            message = QStringLiteral("bad answer to %1: '%2'").arg(where(e), printable(e.received));
        break;
    case DeviceErrorKind::PortGone:
        // "May be" partly written holds for any write row, including row 0, because the port can
        // vanish in the middle of the first row.
        message =
            QStringLiteral("the board is gone (port %1 closed: %2) during %3%4")
                .arg(port_, portReason_.isEmpty() ? QStringLiteral("device removed") : portReason_, where(e),
                     e.exchange == Exchange::WriteRow ? QStringLiteral("; the chip may be partly written") : QString());
        break;
    case DeviceErrorKind::Cancelled:
        // Cancellation exits with the interrupt status rather than ExitDevice. Its message gives
        // the row reached and the total number of rows.
        exit = interruptExitStatus();
        message =
            QStringLiteral("cancelled at row %1 of %2%3")
                .arg(e.row)
                .arg(e.rows)
                .arg(e.exchange == Exchange::WriteRow && e.row > 0 ? QStringLiteral("; the chip is partly written")
                                                                   : QString());
        break;
    case DeviceErrorKind::Unsupported:
        message = QStringLiteral("the board cannot do %1").arg(where(e));
        break;
    }
    return fail(exit, kindName(e.kind), message);
}

// Starts the console's progress for what and returns the hooks a transfer calls. Each finished row
// moves the bar, and cancellation is asked of the interrupt signal. The second rowDone argument is
// ignored.
TransferHooks BoardRun::progressHooks(const QString& what, int rows) {
    console_.progressBegin(what, rows);
    TransferHooks h;
    h.rowDone = [this](int row, int) { console_.progress(row); };
    h.cancelled = [this] { return interrupted(); };
    return h;
}

int BoardRun::connect(bool signature) {
    // Returns ExitOk or the open failure when signature is false, as for the board command.
    // Otherwise it goes on to the chip only if the open succeeded.
    if (const int rc = openBoard(); rc || !signature)
        return rc;
    return identifyChip();
}

// Opens the optional wire trace, makes and opens the link, and runs the handshake. The trace is
// attached before the link is made, so it is in place when the port opens. A trace file that
// cannot be opened stops the run with ExitFile before any port is touched.
int BoardRun::openBoard() {
    report_.port = port_;
    if (!o_.traceFile.isEmpty() || o_.traceToStderr) {
        QString problem;
        if (!trace_.open(o_.traceFile, problem))
            return fail(ExitFile, QStringLiteral("file"), problem);
        trace_.attach(session_, port_);
    }
    // The link gets the session's clock, so a simulated link and the elapsed time run on the same
    // virtual time.
    session_.attach(makeLink(port_, o_.baud, &session_.clock()));
    session_.link()->open();
    // The error is built with row -1 and carries portReason_, which holds the port's reason if
    // linkFailed already fired.
    if (!session_.isOpen())
        return deviceFailure(DeviceError{DeviceErrorKind::NotOpen, Exchange::Connect, -1, 0, {}, portReason_});
    // On success c->board is empty for a classic board. answer_ keeps the raw handshake reply that
    // board() later prints for such a board.
    const auto c = ops_.connect(o_.connectTimeout);
    if (!c)
        return deviceFailure(c.error());
    report_.connected = true;
    report_.board = c->board;
    answer_ = c->answer;
    console_.status(QStringLiteral("connected to the board on %1 at %2 baud").arg(port_, o_.baudName));
    // a classic board's lines stay as they always were
    if (c->board)
        console_.status(QStringLiteral("board: %1").arg(identityText(*c->board)));
    // An interrupt during the handshake stops the run before any row was sent, which is why the
    // message can say the chip is untouched.
    if (interrupted())
        return fail(interruptExitStatus(), QStringLiteral("cancelled"),
                    QStringLiteral("cancelled before the first row; the chip is untouched"));
    return ExitOk;
}

// Only a successful read reaches images_.chipFound. After an error the images keep the chip they
// had.
Result<Signature, DeviceError> BoardRun::readSignature() {
    auto sig = ops_.readSignature();
    if (sig)
        images_.chipFound(sig->chip);
    return sig;
}

// Reads the whole chip that images_.Sign names and stores the result as the read-back data. With
// the default empty hooks nothing is drawn; nameWrongByte relies on this.
Result<ReadBack, DeviceError> BoardRun::readInto(const TransferHooks& hooks) {
    auto r = ops_.read(images_.Sign, hooks);
    if (r)
        images_.readBack(r->data);
    return r;
}

// Reads the signature, rejects a malformed or empty one, and requires --force for a device code
// that is not known.
int BoardRun::identifyChip() {
    const auto sig = readSignature();
    if (!sig)
        return deviceFailure(sig.error());
    report_.maker = sig->maker;
    report_.device = sig->device;
    // Maker and device go into the report before this check, so even a malformed answer leaves
    // what was read.
    if (!sig->wellFormed())
        return fail(ExitDevice, QStringLiteral("bad-answer"),
                    QStringLiteral("the signature answer '%1' is not '+' and four hexadecimal digits")
                        .arg(printable(sig->answer.toLatin1())));
    // Nothing drives the data lines of an empty socket. Our board reads them as FF FF (or 00 00)
    // and nothing else; a classic board's lines may float, so its FF FF may also be a chip.
    const QString code = (sig->maker + sig->device).toUpper();
    if (code == QLatin1String("FFFF") || code == QLatin1String("0000")) {
        // A board that answered the handshake with an identity (report_.board set) reads an empty
        // socket as all FF or 00, so --force does not help there. A classic board with --force
        // falls through to the known-device check below.
        if (report_.board)
            return fail(
                ExitDevice, QStringLiteral("unknown-chip"),
                QStringLiteral("no chip in the socket (the signature reads %1 %2)").arg(sig->maker, sig->device));
        if (!o_.force)
            return fail(ExitDevice, QStringLiteral("unknown-chip"),
                        QStringLiteral("no chip, or a chip this program does not know (the signature reads %1 %2)")
                            .arg(sig->maker, sig->device));
    }
    // With --force an unknown code goes on. run's signature output then says which chip it is
    // taken as.
    if (!sig->knownDevice() && !o_.force)
        return fail(ExitDevice, QStringLiteral("unknown-chip"),
                    QStringLiteral("unknown device code %1h (maker %2h); use --force to go on with it as an AT89C2051")
                        .arg(sig->device, sig->maker));
    report_.chip = sig->chip;
    knownChip_ = sig->knownDevice();
    // The maker prefix is printed only for maker code 1E.
    console_.status(QStringLiteral("chip: %1%2 (signature %3 %4)")
                        .arg(sig->maker == QLatin1String("1E") ? QStringLiteral("Atmel ") : QString(),
                             sig->knownDevice() ? chipName(sig->chip) : QStringLiteral("unknown 2 KB chip"), sig->maker,
                             sig->device));
    return ExitOk;
}

// Fills images_.writeData from a raw binary or an Intel HEX file and sets imageEnd_. It also
// records the file's SHA-256 and name. An empty file, or one with no data records, fails with
// ExitFile.
int BoardRun::loadImage() {
    const QString path = o_.args.value(0);
    report_.file = path;
    // A file is raw with --format bin, or with no format when its suffix is bin in any case, such
    // as "fw.BIN".
    const bool raw =
        o_.format == QLatin1String("bin") ||
        (o_.format.isEmpty() && QFileInfo(path).suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0);
    if (raw) {
        // a raw image, as device programmers take it: the file's bytes from address 0; the end is
        // the file's size, checked against the chip as a HEX image's end is
        Image& image = images_.writeData;
        // Bytes past the file's end must read as erased, so the larger chip's size is set to 0xFF
        // before the copy.
        std::fill(image.begin(), image.begin() + chipSize(Chip::AT89C4051), std::uint8_t(0xFF));
        qint64 at = 0;
        const auto file = readFilePieces(path, [&](const QByteArray& bytes) {
            // Bytes beyond kImageCapacity are dropped, but at still counts them. The end is the
            // file's full size, so checkFits still sees a file that is too long.
            for (qsizetype i = 0; i < bytes.size() && at + i < kImageCapacity; ++i)
                image[std::size_t(at + i)] = std::uint8_t(bytes[i]);
            at += bytes.size();
        });
        if (!file)
            return fail(ExitFile, QStringLiteral("file"), fileProblemText(file.error()));
        report_.fileSha256 = QString::fromLatin1(file->sha256.toHex());
        // The hash is recorded before the empty check, so even an empty file is reported with its
        // digest.
        if (file->size == 0)
            return fail(ExitFile, QStringLiteral("file"),
                        QStringLiteral("%1 is empty: there is nothing to write or compare").arg(path));
        imageEnd_ = int(file->size);
        images_.writeEnd = imageEnd_;
        images_.flagI = true;
        images_.sFileName = file->fileName;
        return ExitOk;
    }
    // The file is read line by line as it comes, never whole, so any file the size limit lets
    // through costs little time and memory. The image is parsed for the larger chip; its size
    // is checked once the chip is known.
    HexLineParse lenient(images_.writeData, Chip::AT89C4051);
    StrictHexReader strict(Chip::AT89C4051);
    const auto file = readTextLines(
        path, [&](QStringView line) { return o_.lenient ? lenient.addLine(line) : strict.addLine(line); });
    if (!file)
        return fail(ExitFile, QStringLiteral("file"), fileProblemText(file.error()));
    report_.fileSha256 = QString::fromLatin1(file->sha256.toHex());
    if (o_.lenient) {
        const ParseOutcome p = lenient.outcome();
        if (p.stop == ParseOutcome::Stop::NoMarker)
            return fail(ExitFile, QStringLiteral("file"),
                        QStringLiteral("%1: line %2: no record marker ':'").arg(path).arg(p.line + 1));
        if (p.stop == ParseOutcome::Stop::BadField)
            return fail(ExitFile, QStringLiteral("file"),
                        QStringLiteral("%1: line %2: '%3' is not hexadecimal").arg(path).arg(p.line + 1).arg(p.field));
        imageEnd_ = p.end;
    } else if (const auto problem = strict.finish()) {
        return fail(ExitFile, QStringLiteral("file"),
                    QStringLiteral("%1: line %2: %3").arg(path).arg(problem->line).arg(strictReason(*problem)));
    } else {
        images_.writeData = strict.image();
        imageEnd_ = strict.end();
    }
    // An end of 0 means no data record was read, even if the file had lines.
    if (imageEnd_ == 0)
        return fail(ExitFile, QStringLiteral("file"),
                    QStringLiteral("%1 holds no data records: there is nothing to write or compare").arg(path));
    images_.writeEnd = imageEnd_;
    images_.flagI = true;
    images_.sFileName = file->fileName;
    return ExitOk;
}

// Replaces the write image and resets writeEnd to end, which drops any shortening from an earlier
// checkFits. flagI and the file name are left as they were.
void BoardRun::setImage(const Image& data, int end) {
    images_.writeData = data;
    imageEnd_ = end;
    images_.writeEnd = end;
}

// Compares imageEnd_ with the chip's size. Without --truncate an oversize image fails as too
// large. With it, writeEnd is cut to the chip's end while imageEnd_ keeps the file's own end.
int BoardRun::checkFits() {
    const auto fit = fitImage(imageEnd_, images_.Sign, o_.truncate);
    if (!fit)
        return tooLarge(fit.error());
    if (fit->bytesLeftOut == 0)
        return ExitOk;
    report_.bytesLeftOut = fit->bytesLeftOut;
    images_.writeEnd = fit->end;
    // For example, with an image ending 100 bytes past a chip ending at fit->end, the line reports
    // 100 bytes left out from hex4(fit->end) up.
    console_.status(QStringLiteral("--truncate: %1 bytes past the chip's end (%2 and up) are left out")
                        .arg(fit->bytesLeftOut)
                        .arg(hex4(fit->end)));
    return ExitOk;
}

// Both addresses printed are last bytes, one below each end. An image ending at 0x900 on a chip of
// size 0x800 names hex4(0x8FF) and hex4(0x7FF).
int BoardRun::tooLarge(const TooLarge& t) {
    return fail(ExitFile, QStringLiteral("too-large"),
                QStringLiteral("%1 ends at %2, past the %3's last address %4; nothing was written (use "
                               "--truncate to write the first %5 bytes only)")
                    .arg(report_.file, hex4(t.end - 1), chipName(images_.Sign), hex4(t.size - 1))
                    .arg(t.size));
}

int BoardRun::erase() {
    const auto r = ops_.erase();
    if (!r)
        return deviceFailure(r.error());
    console_.status(QStringLiteral("erased"));
    return ExitOk;
}

// The transfer and stepDone hooks given by the caller are replaced here, while its other hooks
// still reach the job. Each finished step closes the progress bar where one was drawn, then says
// its result.
int BoardRun::program(const JobOptions& options, JobHooks hooks) {
    hooks.transfer = [this](JobStep step, int rows) {
        return progressHooks(step == JobStep::Write ? QStringLiteral("write") : QStringLiteral("read"), rows);
    };
    hooks.stepDone = [this](JobStep step, const JobResult& done) {
        switch (step) {
        case JobStep::Erase:
            console_.status(QStringLiteral("erased"));
            break;
        case JobStep::Write:
            console_.progressEnd();
            wrote(*done.written);
            break;
        case JobStep::ReadBack:
            console_.progressEnd();
            readBack(*done.readBack);
            break;
        case JobStep::Verify:
            verified(QFileInfo(report_.file).fileName());
            break;
        case JobStep::Lock:
            locked();
            break;
        }
    };
    // The job writes writeData only up to writeEnd, which is already shortened by checkFits when
    // --truncate cut it.
    const auto r = ProgrammingJob(ops_).run(images_.writeData, images_.writeEnd, images_.Sign, options, hooks);
    return r ? ExitOk : jobFailure(r.error());
}

// Turns a failed job into an exit status and message by the failure's kind.
int BoardRun::jobFailure(const JobFailure& f) {
    switch (f.kind) {
    case JobFailure::Kind::LockUnsupported:
        return lockable();
    case JobFailure::Kind::Differs:
        return differs(*f.difference, QFileInfo(report_.file).fileName());
    case JobFailure::Kind::TooLarge:
        return tooLarge(*f.tooLarge);
    case JobFailure::Kind::Cancelled:
        // Cancellation comes from a hook that already called fail, so its exit status is reused
        // and nothing more is printed.
        return report_.exit; // the hook that stopped the job has said why
    case JobFailure::Kind::Device:
        break;
    }
    const DeviceError& e = *f.device;
    // The bar of a write or read-back is still on its line, so it is ended first and the error
    // starts on a line of its own.
    if (f.step == JobStep::Write || f.step == JobStep::ReadBack)
        console_.progressEnd();
    const int exit = deviceFailure(e);
    // Only with --verify does a refused write row lead to a read of the chip, so the message can
    // name the byte that is wrong.
    if (f.step == JobStep::Write && e.kind == DeviceErrorKind::Refused && e.exchange == Exchange::WriteRow && o_.verify)
        nameWrongByte(e.row);
    return exit;
}

// Reports the image's byte count capped at the chip's size, not rows times row length.
void BoardRun::wrote(const Transfer& t) {
    // the image's bytes, as the verification counts them; the last row's padding is not the file's
    report_.bytesWritten = imageBytes();
    console_.status(
        QStringLiteral("wrote %1 bytes (%2 rows) in %3").arg(imageBytes()).arg(t.rows).arg(seconds(t.elapsed)));
}

// A refused row is one the board could not program as asked; a read of the chip finds the byte
// of that row that holds something else, so the message names its address, as a verify would.
void BoardRun::nameWrongByte(int row) {
    // The write image is copied before the read, and only the refused row's bytes are compared.
    // For row 5, that is from 5 * kRowBytes up to 6 * kRowBytes. The result is added to the
    // report's message and printed as a second error line.
    const Image wanted = images_.writeData;
    if (!readInto())
        return; // the refusal stands as it was said
    const auto d = firstDifference(wanted, images_.readData, row * kRowBytes, (row + 1) * kRowBytes);
    if (!d)
        return;
    report_.difference = d;
    report_.address = d->address;
    report_.message +=
        QStringLiteral("; the first wrong byte is at %1: %2 holds %3, the chip %4")
            .arg(hex4(d->address), QFileInfo(report_.file).fileName(), hex2(d->expected), hex2(d->actual));
    console_.error(QStringLiteral("the first wrong byte is at %1: %2 holds %3, the chip %4")
                       .arg(hex4(d->address), QFileInfo(report_.file).fileName(), hex2(d->expected), hex2(d->actual)));
}

// lockMayHide from the read is kept in the report. differs, blank and read add the lock note from
// it.
void BoardRun::readBack(const ReadBack& r) {
    images_.readBack(r.data);
    report_.bytesRead = r.bytes;
    report_.lockMayHide = r.lockMayHide;
    console_.status(QStringLiteral("read %1 bytes (%2 rows) in %3").arg(r.bytes).arg(r.rows).arg(seconds(r.elapsed)));
}

int BoardRun::readChip() {
    const auto r = ops_.read(images_.Sign, progressHooks(QStringLiteral("read"), chipRows(images_.Sign)));
    // The bar is ended before the result is checked, so it is ended after a failed read too.
    console_.progressEnd();
    if (!r)
        return deviceFailure(r.error());
    readBack(*r);
    return ExitOk;
}

// An image longer than the chip, cut by --truncate, counts only the chip's size.
int BoardRun::imageBytes() const {
    return std::min(images_.writeEnd, chipSize(images_.Sign));
}

// Fails with "verify" and records the first differing address. When the read saw all 0xFF, it adds
// that lock bit 2 could hide the content.
int BoardRun::differs(const Difference& d, const QString& against) {
    report_.difference = d;
    report_.address = d.address;
    return fail(ExitDevice, QStringLiteral("verify"),
                QStringLiteral("verification failed at %1: %2 holds %3, the chip %4")
                        .arg(hex4(d.address), against, hex2(d.expected), hex2(d.actual)) +
                    (report_.lockMayHide ? QStringLiteral(" (%1)").arg(kLockMayHide) : QString()));
}

void BoardRun::verified(const QString& against) {
    console_.status(QStringLiteral("verified: the chip holds the %1 bytes of %2").arg(imageBytes()).arg(against));
}

int BoardRun::verify(const QString& against) {
    // firstDifference compares the write image with the read-back data held in images_.
    if (const auto d = firstDifference(images_))
        return differs(*d, against);
    verified(against);
    return ExitOk;
}

// Reads the chip and compares every byte of it with 0xFF, reporting the first byte that is not
// erased.
int BoardRun::blank() {
    if (const int rc = readChip())
        return rc;
    Image erased;
    erased.fill(0xFF);
    if (const auto d = firstDifference(erased, images_.readData, 0, chipSize(images_.Sign))) {
        report_.difference = d;
        report_.address = d->address;
        return fail(ExitDevice, QStringLiteral("not-blank"),
                    QStringLiteral("chip is not blank: first byte %1 is %2").arg(hex4(d->address), hex2(d->actual)));
    }
    // lock bit 2 makes every byte read FF as well: with a board that can set it, blank is no proof
    console_.status(QStringLiteral("chip is blank: all %1 bytes are 0xFF%2")
                        .arg(chipSize(images_.Sign))
                        .arg(report_.lockMayHide ? QStringLiteral(" (a chip with lock bit 2 set reads all 0xFF "
                                                                  "too; only an erase clears it)")
                                                 : QString()));
    return ExitOk;
}

// Without --output the dump goes to standard output and is flushed at the end. If the flush fails,
// the command fails with ExitFile.
int BoardRun::read() {
    if (const int rc = readChip())
        return rc;
    if (report_.lockMayHide)
        console_.status(kLockMayHide);
    const int size = chipSize(images_.Sign);
    if (o_.output.isEmpty()) {
        for (const QString& line : dumpLines(images_.readData, size))
            console_.out(line);
        if (!console_.flushOut())
            return fail(ExitFile, QStringLiteral("file"),
                        QStringLiteral("the dump could not be written to standard output"));
        return ExitOk;
    }
    // The export kind comes from the output name. The dump lines are passed along for the text
    // form.
    const ExportKind kind = exportKindForName(o_.output);
    const auto r = exportImage(o_.output, kind, images_.readData, size, dumpLines(images_.readData, size));
    if (!r)
        return fail(ExitFile, QStringLiteral("file"), fileProblemText(r.error()));
    report_.output = QFileInfo(o_.output).absoluteFilePath();
    const QString form = kind == ExportKind::IntelHex ? QStringLiteral("Intel HEX")
                         : kind == ExportKind::Binary ? QStringLiteral("raw bytes")
                                                      : QStringLiteral("dump text");
    console_.status(QStringLiteral("saved the chip's %1 bytes to %2 (%3)").arg(size).arg(o_.output, form));
    return ExitOk;
}

int BoardRun::power() {
    const auto r = ops_.measureVoltages();
    ops_.endMeasurement(); // the measurement mode ends whatever came
    if (!r)
        return deviceFailure(r.error());
    // The rails' texts are trimmed before they go into the report and onto the line.
    report_.programmingVolts = r->programming.trimmed();
    report_.readingVolts = r->reading.trimmed();
    console_.out(QStringLiteral("programming %1 V, reading %2 V").arg(report_.programmingVolts, report_.readingVolts));
    return ExitOk;
}

// A board that gave an identity prints it. A classic board prints its handshake answer without its
// first character and without trailing CR or LF, so "+\r\n" gives the short line and "+X1\r\n"
// prints X1.
int BoardRun::board() {
    if (report_.board) {
        console_.out(identityText(*report_.board));
        return ExitOk;
    }
    QByteArray said = answer_.mid(1);
    while (said.endsWith('\n') || said.endsWith('\r'))
        said.chop(1);
    console_.out(said.isEmpty() ? QStringLiteral("classic board: it speaks the classic protocol only")
                                : QStringLiteral("classic board: it speaks the classic protocol only (it answered "
                                                 "'+%1', which names no firmware)")
                                      .arg(printable(said)));
    return ExitOk;
}

// Returns ExitOk only for an identified board whose features include the lock. A classic board and
// a board without the lock feature each get their own message.
int BoardRun::lockable() {
    if (report_.board && report_.board->has(feature::kLock))
        return ExitOk;
    return fail(ExitDevice, QStringLiteral("unsupported"),
                report_.board ? QStringLiteral("the board cannot set lock bits: %1 %2 does not offer it")
                                    .arg(report_.board->firmware, report_.board->version)
                              : QStringLiteral("the board cannot set lock bits: it speaks the classic protocol only"));
}

// Level 1 gets one message, and any other level gets the LB1-and-LB2 message.
void BoardRun::locked() {
    report_.lockLevel = o_.lockLevel;
    console_.status(o_.lockLevel == 1 ? QStringLiteral("locked: LB1 set, the chip takes no further programming")
                                      : QStringLiteral("locked: LB1 and LB2 set, the chip takes no further "
                                                       "programming and gives no verify or read"));
}

int BoardRun::lock() {
    if (const int rc = lockable())
        return rc;
    const auto r = ops_.lock(o_.lockLevel);
    if (!r)
        return deviceFailure(r.error());
    locked();
    return ExitOk;
}

// The file is loaded before the port opens, so a file error never touches the board. The fit check
// waits until after the signature, because the chip's size comes from it.
int BoardRun::run() {
    const QString& c = o_.command;
    // The board command needs only the handshake and skips the signature.
    if (c == QLatin1String("board")) {
        if (const int rc = connect(false))
            return rc;
        return board();
    }
    const bool takesFile = c == QLatin1String("write") || c == QLatin1String("verify");
    if (takesFile)
        if (const int rc = loadImage())
            return rc;
    if (const int rc = connect())
        return rc;
    if (takesFile)
        if (const int rc = checkFits())
            return rc;
    if (c == QLatin1String("signature")) {
        // --force: an unknown device is worked as the smaller chip, and says so
        const QString chip = knownChip_ ? chipName(*report_.chip)
                                        : QStringLiteral("unknown chip, taken as an %1").arg(chipName(*report_.chip));
        console_.out(QStringLiteral("%1 (maker %2, device %3)").arg(chip, report_.maker, report_.device));
        return ExitOk;
    }
    if (c == QLatin1String("erase"))
        return erase();
    if (c == QLatin1String("blank"))
        return blank();
    if (c == QLatin1String("read"))
        return read();
    if (c == QLatin1String("power"))
        return power();
    if (c == QLatin1String("lock"))
        return lock();
    if (c == QLatin1String("verify")) {
        if (const int rc = readChip())
            return rc;
        return verify(QFileInfo(report_.file).fileName());
    }
    // write
    return program(JobOptions{o_.erase, o_.verify, o_.lockLevel, o_.truncate});
}

} // namespace tarnwick::cli
