/*
 * Implements `board install`. The shipped hex file is found and checked and avrdude is located, so
 * a broken package or a missing avrdude fails before the port is touched. Next the board on the
 * port is probed; a board already answering as the shipped version is left alone unless --force is
 * given. Only then is the port closed, the sketch written through the bootloader, and the board
 * probed again. The members carry what json() reports: the file, the previous identity, whether
 * the write happened and at which rate.
 */
#include "cli/bringup/BoardInstall.h"

#include "cli/Words.h"
#include "cli/bringup/Avrdude.h"
#include "cli/bringup/BoardCheck.h"
#include "cli/bringup/BoardProbe.h"
#include "core/Interrupt.h"
#include "link/LinkFactory.h"
#include "messages/PortMessages.h"
#include "protocol/FirmwareVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwick::cli {

namespace {

// An Uno's optiboot listens at 115200 baud; the Nano's older bootloader at 57600.
constexpr int kBootloaderRates[] = {115200, 57600};

class BoardInstall : public BoardCommand {
public:
    using BoardCommand::BoardCommand;

    int run();
    QJsonObject json() const;

private:
    int findFirmware();
    int before(bool& leftAlone);
    int write();
    int after();
    int avrdudeFailure(const Avrdude::Run& r);

    QString hexFile_;
    QString avrdude_;
    // Empty when before() stopped before learning what the port held; json() then leaves it out.
    QString previous_; // what the board was before: "Tarnwick 1.0", "classic", "none"
    bool written_ = false;
    int rate_ = 0; // the bootloader's rate that took the sketch
    int imageBytes_ = 0;
};

// Candidates are tried in order, and the first that opens decides: a malformed or wrong-version
// file fails the run rather than falling through to the next path. Paths that do not open are
// skipped; if none opens, the message lists every path tried.
int BoardInstall::findFirmware() {
    const QString version = shippedFirmwareVersion();
    for (const QString& path : firmwareFileCandidates()) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // read as strictly as any image: every record's checksum, no overlap, an end-of-file record
        StrictHexReader reader;
        // Parsing stops at the first line addLine rejects; finish() then reports the problem with
        // its line number.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!reader.addLine(QString::fromLatin1(line)))
                break;
        if (const auto problem = reader.finish())
            return probe_.fail(ExitFile, QStringLiteral("file"),
                               QStringLiteral("%1: line %2: %3; reinstall the package (or build again with "
                                              "scripts/setup)")
                                   .arg(path)
                                   .arg(problem->line)
                                   .arg(strictReason(*problem)));
        // the file carries the identity it will answer with: a file of another version is not the one shipped
        const QByteArray image = reader.bytes();
        // The trailing space keeps a version from matching a longer one: for version "1.0" the
        // image must contain "+Tarnwick 1.0 ", which "+Tarnwick 1.01 " does not.
        if (!image.contains("+Tarnwick " + version.toLatin1() + ' '))
            return probe_.fail(ExitFile, QStringLiteral("file"),
                               QStringLiteral("%1 is not Tarnwick's sketch at version %2, which this program ships: "
                                              "reinstall the package (or build again with scripts/setup)")
                                   .arg(path, version));
        hexFile_ = path;
        // Kept for the progress bar's row count in write().
        imageBytes_ = int(image.size());
        report_.file = path;
        return ExitOk;
    }
    return probe_.fail(ExitFile, QStringLiteral("file"),
                       QStringLiteral("the board's sketch tarnwick-board.hex is not installed (looked in %1): "
                                      "reinstall the package, or build it with scripts/setup")
                           .arg(firmwareFileCandidates().join(QStringLiteral(", "))));
}

// What the port holds before the write: a board of this version is left alone.
int BoardInstall::before(bool& leftAlone) {
    // Reset first so that no early return leaves the caller's flag set.
    leftAlone = false;
    const auto c = probe_.connect();
    // Checked before the connect result, so a trace file that did not open stops the install
    // whatever the connect gave.
    if (report_.exit != ExitOk) // the trace file did not open
        return report_.exit;
    if (!c) {
        const DeviceError& e = c.error();
        // NotOpen and PortGone stop the install. Any other error, such as no answer or a foreign
        // sketch, means there is something to write over, so the write goes ahead with previous_
        // set to "none".
        if (e.kind == DeviceErrorKind::NotOpen)
            return probe_.fail(ExitDevice, QStringLiteral("not-open"),
                               probe_.openFailure() + QStringLiteral("; nothing was written"));
        if (e.kind == DeviceErrorKind::PortGone)
            return probe_.fail(e);
        previous_ = QStringLiteral("none");
        console_.status(e.bytesSeen > 0 ? QStringLiteral("%1 answers, but not as a board of ours (another sketch): "
                                                         "putting Tarnwick %2 on it")
                                              .arg(port_, shippedFirmwareVersion())
                                        : QStringLiteral("no board of ours answered on %1: putting Tarnwick %2 on it")
                                              .arg(port_, shippedFirmwareVersion()));
        return ExitOk;
    }
    const std::optional<BoardIdentity>& id = c->board;
    // A connected board that gives no identity counts as "classic".
    previous_ = id ? id->firmware + QLatin1Char(' ') + id->version : QStringLiteral("classic");
    const FirmwareStanding standing = firmwareStanding(id);
    // Only a board already at the shipped version, without --force, is left alone; run() then
    // returns ExitOk with nothing written.
    if (standing == FirmwareStanding::Current && !o_.force) {
        leftAlone = true;
        console_.out(QStringLiteral("the board on %1 already runs %2; left alone (--force writes it again)")
                         .arg(port_, identityText(*id)));
        return ExitOk;
    }
    const QString now =
        id ? QStringLiteral("%1 %2").arg(id->firmware, id->version) : QStringLiteral("a classic board's sketch");
    console_.status(
        standing == FirmwareStanding::Current
            ? QStringLiteral("the board runs %1 already; --force: writing it again").arg(now)
            : QStringLiteral("the board runs %1: putting Tarnwick %2 on it").arg(now, shippedFirmwareVersion()));
    return ExitOk;
}

// Maps each avrdude outcome to an exit status, an error kind and a remedy, adding avrdude's last
// words when it gave any. Written yields ExitOk. Failed falls through to a generic message with
// avrdude's exit code. The SilentLoader message names both rates because write() tries both before
// giving up.
int BoardInstall::avrdudeFailure(const Avrdude::Run& r) {
    const QString said = r.lastWords.isEmpty() ? QString() : QStringLiteral(" (avrdude: %1)").arg(r.lastWords);
    switch (r.outcome) {
    case Avrdude::Outcome::Written:
        return ExitOk;
    case Avrdude::Outcome::SilentLoader:
        return probe_.fail(
            ExitDevice, QStringLiteral("no-bootloader"),
            QStringLiteral("no bootloader answered on %1 at 115200 or 57600 baud%2. Check that %1 is the Arduino "
                           "(tarnwick-cli ports); a board without the auto-reset needs its reset button pressed as "
                           "the write starts; a board without a bootloader needs one burnt with an ISP programmer "
                           "(docs/board.md)")
                .arg(port_, said));
    case Avrdude::Outcome::NoPermission:
        return probe_.fail(ExitDevice, QStringLiteral("not-open"),
                           QStringLiteral("avrdude may not open %1%2: join the dialout group (sudo usermod -aG dialout "
                                          "$USER, then log in again) or install the package's udev rule")
                               .arg(port_, said));
    case Avrdude::Outcome::NotOpen:
        return probe_.fail(
            ExitDevice, QStringLiteral("not-open"),
            QStringLiteral("avrdude could not open %1%2: see the ports with tarnwick-cli ports").arg(port_, said));
    case Avrdude::Outcome::VerifyMismatch:
        return probe_.fail(
            ExitDevice, QStringLiteral("verify"),
            QStringLiteral("avrdude wrote the sketch, but the read-back differs%1: run board install "
                           "again; if it fails the same way, the Arduino's flash or its line is at fault")
                .arg(said));
    // The two minutes match Avrdude::write's default bound of 120 s, which write() leaves
    // unchanged.
    case Avrdude::Outcome::TimedOut:
        return probe_.fail(ExitDevice, QStringLiteral("no-answer"),
                           QStringLiteral("avrdude did not finish within two minutes%1; the board may hold no sketch "
                                          "now: run board install again")
                               .arg(said));
    case Avrdude::Outcome::Cancelled:
        return probe_.fail(interruptExitStatus(), QStringLiteral("cancelled"),
                           QStringLiteral("cancelled while avrdude wrote; the board may hold no sketch now: run board "
                                          "install again"));
    case Avrdude::Outcome::Failed:
        break;
    }
    return probe_.fail(ExitDevice, QStringLiteral("avrdude"),
                       QStringLiteral("avrdude failed (exit status %1)%2").arg(r.exitCode).arg(said));
}

int BoardInstall::write() {
    // avrdude opens the port itself
    probe_.close();
    const Avrdude avrdude(avrdude_);
    // the bar counts the image's rows, as a write to a chip does
    const int rows = std::max(1, (imageBytes_ + 15) / 16);
    const auto progress = [this, rows](Avrdude::Phase phase, int percent) {
        console_.progressBegin(phase == Avrdude::Phase::Write ? QStringLiteral("write ") : QStringLiteral("verify"),
                               rows);
        // Maps avrdude's percent to a zero-based row: 50 % of 1875 rows gives 937, shown as index
        // 936; 0 % and 100 % give 0 and 1874.
        console_.progress(std::max(1, percent * rows / 100) - 1);
    };
    Avrdude::Run r;
    // Only a silent bootloader moves on to the next rate; any other outcome, success included,
    // ends the loop. rate_ ends as the last rate tried, which json() reports only after a
    // successful write.
    for (const int rate : kBootloaderRates) {
        console_.status(QStringLiteral("writing %1 through the bootloader at %2 baud (avrdude)")
                            .arg(QFileInfo(hexFile_).fileName())
                            .arg(rate));
        r = avrdude.write(port_, rate, hexFile_, progress);
        console_.progressEnd();
        // With tracing to stderr, avrdude's whole output is shown after each attempt.
        if (o_.traceToStderr)
            console_.status(r.output.trimmed());
        rate_ = rate;
        if (r.outcome != Avrdude::Outcome::SilentLoader)
            break;
    }
    if (r.outcome != Avrdude::Outcome::Written)
        return avrdudeFailure(r);
    written_ = true;
    console_.status(QStringLiteral("written and verified"));
    return ExitOk;
}

// The board after the write: it must answer as the version shipped.
int BoardInstall::after() {
    // Cleared so that the report describes the board after the write, not the one before()
    // connected to.
    report_.connected = false;
    report_.board.reset();
    const auto c = probe_.connect();
    // Any connect error other than NotOpen is reported as no answer, with the advice to install
    // again.
    if (!c) {
        const DeviceError& e = c.error();
        if (e.kind == DeviceErrorKind::NotOpen)
            return probe_.fail(ExitDevice, QStringLiteral("not-open"),
                               probe_.openFailure() + QStringLiteral(" after the sketch was written"));
        return probe_.fail(ExitDevice, QStringLiteral("no-answer"),
                           QStringLiteral("the sketch was written and verified, but the board does not answer on %1 at "
                                          "%2 baud: run board install again; if it does not answer then either, see "
                                          "\"The board does not answer\" in docs/board.md")
                               .arg(port_, o_.baudName));
    }
    // Only Current passes, so a board answering with another identity, or none, fails even though
    // avrdude verified the write.
    if (firmwareStanding(c->board) != FirmwareStanding::Current)
        return probe_.fail(
            ExitDevice, QStringLiteral("bad-answer"),
            QStringLiteral("the sketch was written and verified, but the board answers as %1, not as "
                           "Tarnwick %2")
                .arg(c->board ? identityText(*c->board) : QStringLiteral("a classic board"), shippedFirmwareVersion()));
    // The board's identity is the command's output line.
    console_.out(identityText(*c->board));
    console_.status(QStringLiteral("installed on %1: the board answers at %2 baud; check it with tarnwick-cli board "
                                   "check -p %1")
                        .arg(port_, o_.baudName));
    return ExitOk;
}

int BoardInstall::run() {
    report_.port = port_;
    // Rejected before any file or program lookup, since the built-in simulator has no bootloader
    // for avrdude to write to.
    if (isSimulatorName(port_))
        return probe_.fail(ExitUsage, QStringLiteral("usage"),
                           QStringLiteral("%1 is the built-in simulated board, which has no bootloader to write to; "
                                          "the virtual board (scripts/virtual-board) has one")
                               .arg(port_));
    if (const int rc = findFirmware())
        return rc;
    avrdude_ = Avrdude::find();
    if (avrdude_.isEmpty())
        return probe_.fail(ExitDevice, QStringLiteral("no-avrdude"),
                           QStringLiteral("avrdude is not installed; it writes the sketch through the board's "
                                          "bootloader: sudo apt install avrdude"));
    bool leftAlone = false;
    // Returns rc when before() failed, and 0 when the board was left alone, so write() and after()
    // do not run then.
    if (const int rc = before(leftAlone); rc || leftAlone)
        return rc;
    // A signal received during the probe stops the install before avrdude starts, so nothing on
    // the board has been written.
    if (interruptSignal())
        return probe_.fail(interruptExitStatus(), QStringLiteral("cancelled"),
                           QStringLiteral("cancelled before anything was written"));
    if (const int rc = write())
        return rc;
    return after();
}

// bootloader_baud appears only after a successful write; previous appears only once before() has
// learned what the port held.
QJsonObject BoardInstall::json() const {
    QJsonObject o = report_.toJson();
    o.insert(QStringLiteral("shipped_version"), shippedFirmwareVersion());
    o.insert(QStringLiteral("written"), written_);
    if (written_)
        o.insert(QStringLiteral("bootloader_baud"), rate_);
    if (!previous_.isEmpty())
        o.insert(QStringLiteral("previous"), previous_);
    return o;
}

} // namespace

// Two paths relative to the executable's directory, the installed share tree first, then a
// firmware folder beside the binary; findFirmware() tries them in this order.
QStringList firmwareFileCandidates() {
    const QString bin = QCoreApplication::applicationDirPath();
    return {QDir::cleanPath(bin + QStringLiteral("/../share/tarnwick/firmware/tarnwick-board.hex")),
            QDir::cleanPath(bin + QStringLiteral("/firmware/tarnwick-board.hex"))};
}

int runBoardInstall(const Options& o) {
    return runBoardCommand<BoardInstall>(o);
}

} // namespace tarnwick::cli
