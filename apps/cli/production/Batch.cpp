/*
 * Runs the batch command, which programs chip after chip on one board, and checks the settings
 * before handing several boards to the gang runner. parseBatchSettings turns the options into
 * BatchSettings. Batch then prepares the image, the serial field, the record, the log and the
 * connection, and hands BatchRun a chip source: lines on standard input, or SocketWatch with
 * --auto. It also hands BatchRun a BoardChip that drives BoardRun's single-command steps. BatchRun
 * reports back through the BatchEvents overrides, which fill the one shared CommandReport for each
 * chip, print its line, log it and optionally print JSON. Waiter lets every wait end early on a
 * signal, and finish prints the totals and picks the exit status.
 */
#include "cli/production/Batch.h"

#include "cli/BoardRun.h"
#include "cli/Console.h"
#include "cli/Printable.h"
#include "cli/Report.h"
#include "cli/Words.h"
#include "cli/gang/Gang.h"
#include "cli/production/RecordRow.h"
#include "cli/production/RunLog.h"
#include "core/Interrupt.h"
#include "production/ProductionRecord.h"
#include "production/SocketWatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// Names the three signals the run reports by name; any other number becomes "signal N", so 10
// gives "signal 10".
QString signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QStringLiteral("signal %1").arg(signal);
}

} // namespace

// Checks the options in a fixed order and returns the first problem as the error text. An empty
// --count keeps the default count, while "0", "-3" or "abc" are refused. --serial-state and
// --record exclude each other, and --serial-state needs --serial.
Result<BatchSettings, QString> parseBatchSettings(const Options& o) {
    BatchSettings s;
    if (!o.count.isEmpty()) {
        bool ok = false;
        s.count = o.count.toInt(&ok);
        if (!ok || s.count < 1)
            return QStringLiteral("--count needs a whole number of 1 or more, not '%1'").arg(o.count);
    }
    if (!o.serial.isEmpty()) {
        const auto field = parseSerialField(o.serial);
        if (!field)
            return field.error();
        s.serial = *field;
    }
    if (!o.serialState.isEmpty() && !o.record.isEmpty())
        return QStringLiteral("--serial-state is an SQLite record: give --record or --serial-state, not both");
    if (!o.serialState.isEmpty() && !s.serial)
        return QStringLiteral("--serial-state keeps the next serial number: it needs --serial");
    // The state file is used as the record path; stateFile tells which of the two options named
    // it.
    s.record = o.serialState.isEmpty() ? o.record : o.serialState;
    s.stateFile = !o.serialState.isEmpty();
    // serial numbers always come from a record: one that lasted a run would give them again
    if (s.serial && s.record.isEmpty()) {
        // Only a run with --serial and no record named gets the default record; defaultRecord
        // marks it so the run can say so.
        s.record = defaultRecordPath();
        s.defaultRecord = true;
    }
    s.station = stationName(o);
    s.autoWait = o.autoWait;
    return s;
}

namespace {

// Runs the event loop until `also` is ready, a signal came (the wake-up pipe), or `bound` passed.
class Waiter {
public:
    // Without a wake-up pipe (a negative descriptor) no notifier is made, and a wait then ends
    // only by its timer, by `also`, or by a signal already seen before it starts.
    Waiter() {
        if (interruptWakeFd() < 0)
            return;
        wake_ = std::make_unique<QSocketNotifier>(interruptWakeFd(), QSocketNotifier::Read);
        // The pipe is drained so the notifier does not keep firing, and the loop is quit only
        // while a wait is running, since loop_ is null between waits.
        QObject::connect(wake_.get(), &QSocketNotifier::activated, [this] {
            drainInterruptWake();
            if (loop_)
                loop_->quit();
        });
    }

    // With no bound there is no timer, so the wait lasts until `also` is readable or a signal
    // comes; with neither `also` nor a bound, only a signal ends it.
    void wait(QSocketNotifier* also, std::optional<std::chrono::milliseconds> bound) {
        QEventLoop loop;
        loop_ = &loop;
        QTimer timer;
        if (bound) {
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(*bound);
        }
        // The connection is kept so it can be undone after the wait: `also` outlives this local
        // loop, and a later activation must not reach a destroyed loop.
        QMetaObject::Connection c;
        if (also)
            c = QObject::connect(also, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        // A signal that has already come makes this return at once, without running the loop.
        if (!interruptSignal())
            loop.exec();
        if (also)
            QObject::disconnect(c);
        // Cleared so the wake-up handler never quits a loop that has gone out of scope.
        loop_ = nullptr;
    }

private:
    QEventLoop* loop_ = nullptr;
    std::unique_ptr<QSocketNotifier> wake_;
};

// Handed as the cancel check to BatchRun, SocketWatch and the read's TransferHooks; it is true
// once any signal has been recorded.
bool stopAsked() {
    return interruptSignal() != 0;
}

// Chips announced by a line on standard input: Enter at the terminal, or a script's lines.
class EnterLines : public ChipSource {
public:
    EnterLines(Console& voice, Waiter& waiter) : voice_(voice), waiter_(waiter) {}

    // The prompt shows only when no whole line is already buffered, the input has not ended and
    // stdin is a terminal, so a script's lines run without prompts. The line's text is thrown
    // away: any line announces a chip.
    Next next(int chip) override {
        if (!input_.contains('\n') && !inputEnded_ && isatty(STDIN_FILENO))
            voice_.status(QStringLiteral("put chip %1 in the socket and press Enter (Ctrl-D ends the run)").arg(chip));
        return line(nullptr);
    }
    // Enter pressed again at the terminal; lines from a script keep the chips' pace
    bool canAsk() const override { return isatty(STDIN_FILENO); }
    // yes only for y or yes
    bool programAgain(int chip, quint64 serial) override {
        // The question goes to stderr and is answered by the next line of input.
        std::fprintf(stderr, "%s",
                     qPrintable(QStringLiteral("chip %1: this chip already holds serial %2 of this run (read before "
                                               "the erase). Program it again with a new number, making %2 void? "
                                               "[y/N] ")
                                    .arg(chip)
                                    .arg(serial)));
        std::fflush(stderr);
        QByteArray answer;
        // An ended input or a signal counts as no, so the chip is not programmed again.
        if (line(&answer) != Next::Chip)
            return false;
        answer = answer.trimmed().toLower();
        return answer == "y" || answer == "yes";
    }

private:
    // Returns Chip for each line, EndOfInput once nothing is left, or Stopped on a signal; the
    // buffer carries extra lines from one read over to later calls.
    Next line(QByteArray* text) {
        // F_GETFD fails when stdin is closed, so the input counts as ended and no notifier is made
        // on a bad descriptor.
        if (fcntl(STDIN_FILENO, F_GETFD) < 0)
            inputEnded_ = true;
        std::unique_ptr<QSocketNotifier> readable;
        for (;;) {
            // Buffered lines are served before any wait, even after the input has ended. For
            // "a\nb" followed by the end, calls give "a", then "b", then EndOfInput.
            if (const qsizetype end = input_.indexOf('\n'); end >= 0) {
                if (text)
                    *text = input_.left(end);
                input_.remove(0, end + 1);
                return Next::Chip;
            }
            if (inputEnded_) {
                // a last line without its line end is a line still
                if (input_.isEmpty())
                    return Next::EndOfInput;
                if (text)
                    *text = input_;
                input_.clear();
                return Next::Chip;
            }
            if (interruptSignal())
                return Next::Stopped;
            // The notifier is made once per call, and only when the buffer holds no whole line.
            if (!readable)
                readable = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
            // the operator takes as long as the chip takes to put in: this wait ends with a line,
            // the end of the input or a signal
            waiter_.wait(readable.get(), std::nullopt);
            // Checked again after the wait so a signal that woke it is not followed by a read.
            if (interruptSignal())
                return Next::Stopped;
            char buffer[4096];
            // A read may bring part of a line or several lines at once. EINTR and EAGAIN simply
            // loop again, while the end of the file or any other error ends the input.
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0)
                input_.append(buffer, n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                inputEnded_ = true;
        }
    }

    Console& voice_;
    Waiter& waiter_;
    QByteArray input_;
    bool inputEnded_ = false;
};

// A chip's steps as the single commands say them: each on the console and in the report.
class BoardChip : public ChipProgrammer {
public:
    // Wraps BoardRun for BatchRun. Both share the report, so each step's outcome lands in the
    // chip's CommandReport.
    BoardChip(BoardRun& board, CommandReport& report) : board_(board), report_(report) {}

    void load(const Image& image, int end) override { board_.setImage(image, end); }

    // An all-FFFF or all-0000 signature means an empty socket. It is checked before the return
    // code, so an empty socket gives Step::Empty and not a failure. Any other nonzero code is
    // classed by failed(). On success it falls back to AT89C2051 when the report names no chip.
    Identified identify() override {
        const int rc = board_.identifyChip();
        const QString code = report_.maker + report_.device;
        if (code == QLatin1String("FFFF") || code == QLatin1String("0000")) {
            report_.chip.reset();
            board_.fail(
                ExitDevice, QStringLiteral("unknown-chip"),
                QStringLiteral("no chip in the socket (the signature reads %1 %2)").arg(report_.maker, report_.device));
            return {Step::Empty};
        }
        if (rc)
            return {failed()};
        return {Step::Done, report_.chip.value_or(Chip::AT89C2051)};
    }

    // A nonzero result from checkFits means the image does not fit this chip, and the chip is
    // refused.
    Step fits(Chip) override { return board_.checkFits() ? Step::Refused : Step::Done; }

    // The read can be cut short by a signal through the cancel hook.
    std::optional<QByteArray> readChip(Chip) override {
        TransferHooks hooks;
        hooks.cancelled = stopAsked;
        const auto r = board_.readInto(hooks);
        if (!r)
            return std::nullopt; // the erase and the write that follow say what is wrong with the chip
        return r->data;
    }

    Step program(Chip, const JobOptions& options, const JobHooks& runHooks) override {
        // a stop between two steps says what state it leaves the chip in
        bool stopped = false;
        JobHooks hooks;
        // Wraps BatchRun's hook. When BatchRun refuses a step, the exit becomes 128 plus the
        // signal, so SIGINT (2) gives 130, and the message says what state that step leaves the
        // chip in.
        hooks.mayBegin = [&](JobStep step) {
            if (runHooks.mayBegin(step))
                return true;
            stopped = true;
            board_.fail(128 + interruptSignal(), QStringLiteral("cancelled"),
                        step == JobStep::Erase   ? QStringLiteral("cancelled before the erase; the chip is untouched")
                        : step == JobStep::Write ? QStringLiteral("cancelled after the erase; the chip is erased")
                                                 : QStringLiteral("cancelled before the lock bits; the chip is written "
                                                                  "and verified, not locked"));
            return false;
        };
        if (board_.program(options, hooks) == ExitOk)
            return Step::Done;
        // A refusal from the hook counts as Cancelled; any other failure is classed by the board's
        // last device error.
        return stopped ? Step::Cancelled : failed();
    }

    // A port that is gone or not open means later chips cannot be programmed on this board.
    bool boardGone() const override {
        const auto& e = board_.lastDeviceError();
        return e && (e->kind == DeviceErrorKind::PortGone || e->kind == DeviceErrorKind::NotOpen);
    }

    ChipRow row(const QString& station) const override { return chipRow(report_, station); }

private:
    // A device error of kind Cancelled makes the step Cancelled; every other failure, including
    // one with no device error, is Failed.
    Step failed() const {
        const auto& e = board_.lastDeviceError();
        return e && e->kind == DeviceErrorKind::Cancelled ? Step::Cancelled : Step::Failed;
    }

    BoardRun& board_;
    CommandReport& report_;
};

} // namespace

// One board's production run: the chip loop, with each chip's steps said as the single commands
// say them and one line per chip.
class Batch : public BatchEvents {
public:
    // The members are built in the order they are declared: report_ and steps_ exist before
    // board_, which holds references to them, and run_ takes its clock from board_'s session.
    Batch(const Options& o, const BatchSettings& s)
        : o_(o), s_(s), voice_(o.quiet), steps_(o.quiet), board_(o, o.ports.value(0), steps_, report_),
          run_(s, JobOptions{true, true, o.lockLevel, o.truncate}, board_.session().clock(), *this, stopAsked) {
        run_.setSilenceNotice(silenceNotice());
    }

    int run();

    void defaultRecord(const QString& path) override;
    void voided(const VoidedSerial& v) override;
    void chipBegins() override;
    void emptySocket(int next) override;
    void leftAlone(int next) override;
    void renumberRefused(const RecordFailure& f) override;
    bool chipDone(const ChipResult& r) override;
    void failed(const BatchError& e) override;

private:
    bool prepare();
    void freshReport();
    void runFailure(int exit, const QString& kind, const QString& message);
    void recordFailure(const RecordFailure& f);
    QString lastRecorded() const;
    void sayChip(const ChipResult& r);
    int finish();
    // on the link's clock, as every other command's times: the built-in board's own time
    double secondsSince(Nanos start) {
        return std::chrono::duration<double>(board_.session().clock().now() - start).count();
    }

    const Options& o_;
    BatchSettings s_;
    Console voice_; // the batch's lines
    // Quiet only follows -q until prepare() switches it to steps only.
    Console steps_; // the board's steps: past the connect, only their progress shows
    CommandReport report_;
    BoardRun board_;
    BatchRun run_;
    Waiter waiter_;
    RunLog log_;
    // The run's start on the board's clock; totals and chips per minute are measured from it.
    Nanos runStart_{0};
    // The image's name and hash, kept because freshReport wipes report_ for each chip.
    QString file_, sha_;
    // Set once the board is open, so every later chip report and the totals name the same board.
    bool connected_ = false;
    std::optional<BoardIdentity> identity_;
    // The number of the last chip written to the log; 0 means none yet.
    int lastLogged_ = 0;
    // The reason the run ended, as written in the totals' JSON "ended" field.
    QString ended_;
    std::optional<CommandReport> runError_; // what ended the run, when not a chip
};

// Starts a chip's report from nothing but keeps the run-wide fields: port, command, image, hash
// and board.
void Batch::freshReport() {
    report_ = CommandReport{};
    report_.port = o_.ports.value(0);
    report_.command = QStringLiteral("batch");
    report_.file = file_;
    report_.fileSha256 = sha_;
    // every chip's object names the board of the one connection
    report_.connected = connected_;
    report_.board = identity_;
}

// Builds a report that carries only the error, apart from the current chip's report, and prints
// the message.
void Batch::runFailure(int exit, const QString& kind, const QString& message) {
    CommandReport r;
    r.exit = exit;
    r.errorKind = kind;
    r.message = message;
    runError_ = r;
    voice_.error(message);
}

// The image, the serial's place in it, the record, the log and the connection, before any chip.
bool Batch::prepare() {
    // The order matters: the image must be loaded before BatchRun can place the serial in it, and
    // the log and the board come after, so a bad image or record fails before any connect.
    freshReport();
    // before the connect, the board's steps say their own failures
    if (board_.loadImage()) {
        runError_ = report_;
        return false;
    }
    file_ = report_.file;
    sha_ = report_.fileSha256;
    // On false nothing is stored here.
    if (!run_.begin(board_.image(), board_.imageEnd()))
        return false;
    {
        // The log opens with a copy, so a failure fills that copy and leaves report_ as it was.
        CommandReport r = report_;
        if (!log_.open(o_.logFile, r, voice_)) {
            runError_ = r;
            return false;
        }
    }
    if (board_.openBoard()) {
        runError_ = report_;
        return false;
    }
    connected_ = report_.connected;
    identity_ = report_.board;
    // a board that cannot lock is found out before the first chip, not after it
    if (o_.lockLevel > 0 && board_.lockable()) {
        runError_ = report_;
        return false;
    }
    steps_.setStepsOnly(true);
    return true;
}

void Batch::defaultRecord(const QString& path) {
    voice_.status(QStringLiteral("serial numbers from the record %1 (the default; --record names another)").arg(path));
}

void Batch::voided(const VoidedSerial& v) {
    voice_.error(QStringLiteral("serial %1 was taken by a run on %2 that ended without a word while its chip "
                                "was programmed: the chip may hold it, so it is void and never given again")
                     .arg(v.number)
                     .arg(printable(v.station)));
}

// Each chip starts with a clean report and with no failure left on the board from the chip before.
void Batch::chipBegins() {
    freshReport();
    board_.forgetFailure();
}

void Batch::emptySocket(int next) {
    voice_.status(QStringLiteral("no chip in the socket (it reads %1 %2): put chip %3 in and press Enter")
                      .arg(report_.maker, report_.device)
                      .arg(next));
}

void Batch::leftAlone(int next) {
    voice_.status(QStringLiteral("chip %1 is left as it was").arg(next));
}

void Batch::renumberRefused(const RecordFailure& f) {
    board_.fail(ExitDevice, QStringLiteral("record"),
                QStringLiteral("%1; the chip is untouched").arg(recordText(f.error)));
}

// Chip 0 means nothing was recorded. Chip 7 with serial 1042 gives "the last chip recorded is chip
// 7 (serial 1042)".
QString Batch::lastRecorded() const {
    const auto& t = run_.totals();
    if (t.lastRecordedChip == 0)
        return QStringLiteral("no chip of this run was recorded");
    return QStringLiteral("the last chip recorded is chip %1%2")
        .arg(t.lastRecordedChip)
        .arg(t.lastRecordedSerial ? QStringLiteral(" (serial %1)").arg(*t.lastRecordedSerial) : QString());
}

// Turns a record failure into the run's error, worded by the stage at which the record failed.
void Batch::recordFailure(const RecordFailure& f) {
    using Stage = RecordFailure::Stage;
    switch (f.stage) {
    case Stage::Folder:
        runFailure(ExitFile, QStringLiteral("record"),
                   QStringLiteral("cannot make the folder %1 for the serial numbers' record").arg(f.folder));
        return;
    case Stage::Open:
        runFailure(ExitFile, QStringLiteral("record"), recordText(f.error));
        return;
    case Stage::Take:
        runFailure(
            ExitDevice, QStringLiteral("record"),
            QStringLiteral("%1; chip %2 was not touched; %3").arg(recordText(f.error)).arg(f.chip).arg(lastRecorded()));
        return;
    case Stage::Settle: {
        // The text depends on how far the chip got: written and verified with a serial, holding a
        // serial, or neither.
        const QString what =
            f.passed && f.serial
                ? QStringLiteral("serial %1 is written and verified on the chip, but not recorded").arg(*f.serial)
            : f.serial ? QStringLiteral("the chip's serial %1 is not recorded").arg(*f.serial)
                       : QStringLiteral("the chip is not recorded");
        // Here the chip's own report also carries the error, so the chip's line and log entry say
        // it as well as the run's error.
        report_.exit = ExitDevice;
        report_.errorKind = QStringLiteral("record");
        report_.message = QStringLiteral("%1: %2; %3").arg(what, recordText(f.error), lastRecorded());
        runFailure(ExitDevice, QStringLiteral("record"),
                   QStringLiteral("the run stops: chip %1 %2").arg(f.chip).arg(report_.message));
        return;
    }
    case Stage::Begin:
    case Stage::Next:
    case Stage::GiveBack:
    case Stage::Renumber:
        runFailure(ExitDevice, QStringLiteral("record"), recordText(f.error));
        return;
    }
}

// Turns BatchRun's run-level errors into the run's error report; most of them end the run before
// any chip is touched.
void Batch::failed(const BatchError& e) {
    switch (e.kind) {
    case BatchError::Kind::Record:
        recordFailure(*e.record);
        return;
    case BatchError::Kind::SerialOverData:
        runFailure(
            ExitFile, QStringLiteral("serial"),
            QStringLiteral("%1 holds data at %2 (%3), where the serial number's %4 bytes go; no chip was touched")
                .arg(file_, hex4(e.address), hex2(e.value))
                .arg(s_.serial->width));
        return;
    case BatchError::Kind::SerialTooLarge:
        runFailure(
            ExitUsage, QStringLiteral("usage"),
            QStringLiteral("--serial %1: the next serial number %2 does not fit in %3 bytes; no chip was touched")
                .arg(o_.serial)
                .arg(e.number)
                .arg(s_.serial->width));
        return;
    case BatchError::Kind::SerialPastChip:
        // the field is wrong for this chip, not the chip: every chip would fail alike
        board_.fail(ExitUsage, QStringLiteral("usage"),
                    QStringLiteral("--serial %1: the serial number's %2 bytes at %3 go past the %4's last address %5; "
                                   "the chip is untouched")
                        .arg(o_.serial)
                        .arg(s_.serial->width)
                        .arg(hex4(s_.serial->address), chipName(e.chip), hex4(chipSize(e.chip) - 1)));
        runFailure(ExitUsage, report_.errorKind, report_.message);
        return;
    case BatchError::Kind::ImageTooLarge:
        // Reuses the error already in report_ and adds that no chip was touched.
        runFailure(report_.exit, report_.errorKind, report_.message + QStringLiteral("; no chip was touched"));
        return;
    case BatchError::Kind::Board:
        // The report is reset first so the device failure is described on a clean report, then
        // kept as the run's error.
        freshReport();
        board_.deviceFailure(*e.device);
        runError_ = report_;
        voice_.error(report_.message);
        return;
    }
}

// Completes a chip's report, prints and logs it, and returns whether the run may go on.
bool Batch::chipDone(const ChipResult& r) {
    bool goOn = true;
    // A cancelled chip's exit status carries the signal as 128 plus its number.
    if (r.step == ChipProgrammer::Step::Cancelled)
        report_.exit = 128 + interruptSignal();
    report_.seconds = r.seconds;
    if (r.serial)
        report_.serial = r.serial;
    sayChip(r);
    {
        // The log works on a copy. A changed exit in that copy means the chip could not be logged,
        // so the run stops with a message naming the last chip that did reach the log.
        CommandReport logged = report_;
        log_.append(logged, voice_);
        if (logged.exit != report_.exit) {
            const QString stop =
                lastLogged_ ? QStringLiteral("the run stops: the last chip in the log is chip %1").arg(lastLogged_)
                            : QStringLiteral("the run stops: no chip of this run is in the log");
            voice_.error(stop);
            logged.message += QStringLiteral("; ") + stop;
            runError_ = logged;
            goOn = false;
        } else if (!o_.logFile.isEmpty())
            lastLogged_ = r.number;
    }
    if (o_.json) {
        QJsonObject j = report_.toJson();
        j.insert(QStringLiteral("number"), r.number);
        // A JSON line that cannot be printed stops the run.
        if (!printJsonLine(j))
            goOn = false;
    }
    // a board that is gone takes the run with it
    if (r.boardGone)
        runError_ = report_;
    return goOn;
}

// Prints one line per chip to stderr: PASS with its serial, time and lock level, or FAIL or
// CANCELLED with the message.
void Batch::sayChip(const ChipResult& r) {
    const std::optional<quint64> serial = report_.serial;
    const auto& t = run_.totals();
    const QString time = QString::number(report_.seconds, 'f', 1) + QStringLiteral(" s");
    QString line;
    if (report_.ok())
        line = QStringLiteral("chip %1: PASS%2 in %3%4")
                   .arg(r.number)
                   .arg(serial ? QStringLiteral(" serial %1").arg(*serial) : QString(), time,
                        report_.lockLevel == 1   ? QStringLiteral(", locked (LB1)")
                        : report_.lockLevel == 2 ? QStringLiteral(", locked (LB1 and LB2)")
                                                 : QString());
    else
        line =
            QStringLiteral("chip %1: %2 in %3: %4")
                .arg(r.number)
                .arg(r.step == ChipProgrammer::Step::Cancelled ? QStringLiteral("CANCELLED") : QStringLiteral("FAIL"),
                     time, report_.message);
    // on a terminal the running total rides on the chip's line
    if (voice_.terminal()) {
        // The rate counts every chip. For example, 12 chips in 3 minutes gives 4.0 chips/min;
        // before any time has passed it shows "-".
        const double minutes = secondsSince(runStart_) / 60;
        line += QStringLiteral("   [%1 passed, %2 failed, %3 chips/min]")
                    .arg(t.passed)
                    .arg(t.failed)
                    .arg(minutes > 0 ? QString::number(t.chips / minutes, 'f', 1) : QStringLiteral("-"));
    }
    // With -q only passing chips go unprinted; failures are still printed.
    if (report_.ok() && o_.quiet)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

// The exit is ExitDevice when any chip failed or was cancelled, or else ExitOk. A run error raises
// it to the larger of the two, and a signal overrides both with the interrupt status.
int Batch::finish() {
    const auto& t = run_.totals();
    const int signal = interruptSignal();
    int exit = t.failed + t.cancelled > 0 ? ExitDevice : ExitOk;
    if (runError_)
        exit = std::max(exit, runError_->exit);
    if (signal) {
        exit = interruptExitStatus();
        ended_ = signalName(signal);
    }
    const double seconds = secondsSince(runStart_);
    // For example, 30 chips in 600 s gives 3.0 per minute; a run with no time passed gives 0.
    const double perMinute = seconds > 0 ? t.chips * 60.0 / seconds : 0;
    const BatchRun::Closing closing = run_.closing();

    QString totals = QStringLiteral("%1 passed, %2 failed").arg(t.passed).arg(t.failed);
    if (t.cancelled)
        totals += QStringLiteral(", %1 cancelled").arg(t.cancelled);
    totals += QStringLiteral(" (%1 %2 in %3 s")
                  .arg(t.chips)
                  .arg(t.chips == 1 ? QStringLiteral("chip") : QStringLiteral("chips"))
                  .arg(seconds, 0, 'f', 1);
    if (t.chips > 0)
        totals += QStringLiteral(", %1 per minute").arg(perMinute, 0, 'f', 1);
    totals += QLatin1Char(')');
    if (closing.nextSerial)
        totals += QStringLiteral("; next serial %1").arg(*closing.nextSerial);
    else if (closing.shared)
        totals += QStringLiteral("; the record is shared with another run, which may take the next serial");
    // the run's result is said whatever -q asks: a script looks for it
    std::fprintf(stderr, "%s\n", qPrintable(totals));
    std::fflush(stderr);

    if (o_.json) {
        // Starts from the run's error when there is one, or else from an empty report, then fills
        // in the run-wide fields.
        CommandReport r = runError_.value_or(CommandReport{});
        r.port = o_.ports.value(0);
        r.command = QStringLiteral("batch");
        r.file = file_;
        r.fileSha256 = sha_;
        // Stays true when either the error's report or the run saw a connection.
        r.connected = r.connected || connected_;
        if (connected_)
            r.board = identity_;
        r.exit = exit;
        r.seconds = seconds;
        QJsonObject j = r.toJson();
        // A serial belongs to one chip's object, not to the totals.
        j.remove(QStringLiteral("serial"));
        // chips that failed are in their own objects: the totals carry an error only for what
        // ended the run
        if (!runError_ && !signal)
            j.remove(QStringLiteral("error"));
        // A signal with no other run error is given as a "cancelled" error naming the signal.
        if (signal && !runError_)
            j.insert(QStringLiteral("error"),
                     QJsonObject{{QStringLiteral("kind"), QStringLiteral("cancelled")},
                                 {QStringLiteral("message"), QStringLiteral("stopped by %1").arg(ended_)}});
        j.insert(QStringLiteral("totals"),
                 QJsonObject{{QStringLiteral("chips"), t.chips},
                             {QStringLiteral("passed"), t.passed},
                             {QStringLiteral("failed"), t.failed},
                             {QStringLiteral("cancelled"), t.cancelled},
                             {QStringLiteral("chips_per_minute"), qRound(perMinute * 10) / 10.0}});
        j.insert(QStringLiteral("ended"), ended_);
        if (closing.nextSerial)
            j.insert(QStringLiteral("next_serial"), qint64(*closing.nextSerial));
        if (closing.shared)
            j.insert(QStringLiteral("record_shared"), true);
        // A totals line that cannot be printed gives the interrupt exit status.
        if (!printJsonLine(j))
            return interruptExitStatus();
    }
    return exit;
}

int Batch::run() {
    // Taken before prepare(), so the run's time includes loading the image and connecting.
    runStart_ = board_.session().clock().now();
    if (!prepare()) {
        ended_ = QStringLiteral("error");
        return finish();
    }
    EnterLines lines(voice_, waiter_);
    // SocketWatch pauses through the Waiter, so even a pause between two polls of the socket ends
    // on a signal.
    SocketWatch socket(
        board_.operations(), board_.session().clock(), o_.force, [this](Millis pause) { waiter_.wait(nullptr, pause); },
        stopAsked,
        [this](const SocketNotice& n) {
            switch (n.kind) {
            case SocketNotice::Kind::TakeChipOut:
                voice_.status(QStringLiteral("take the chip out of the socket"));
                break;
            case SocketNotice::Kind::Waiting:
                voice_.status(QStringLiteral("waiting for chip %1 in the socket").arg(n.chip));
                break;
            case SocketNotice::Kind::NotAChip:
                voice_.status(QStringLiteral("the socket answers '%1', not a chip this tool knows (--force takes an "
                                             "unknown device code as an AT89C2051)")
                                  .arg(printable(n.answer)));
                break;
            }
        });
    BoardChip chip(board_, report_);
    // With --auto the socket itself tells when a chip is in; otherwise each line on standard input
    // announces one.
    ChipSource& source = s_.autoWait ? static_cast<ChipSource&>(socket) : lines;
    switch (run_.run(source, chip)) {
    case BatchRun::End::Count:
        ended_ = QStringLiteral("count");
        break;
    case BatchRun::End::EndOfInput:
        ended_ = QStringLiteral("end-of-input");
        break;
    case BatchRun::End::Error:
        ended_ = QStringLiteral("error");
        break;
    // A stop leaves ended_ empty here; finish() names the signal instead.
    case BatchRun::End::Stopped:
    case BatchRun::End::None:
        break;
    }
    // A signal with no cancelled chip came while waiting, so the next chip's number is the chips
    // done plus one.
    if (interruptSignal() && !run_.totals().cancelled)
        voice_.status(QStringLiteral("stopped by %1 while waiting for chip %2; the board is idle")
                          .arg(signalName(interruptSignal()))
                          .arg(run_.totals().chips + 1));
    return finish();
}

// Bad settings print the usage hint and return ExitUsage before any board is touched.
int runBatch(const Options& o) {
    const auto settings = parseBatchSettings(o);
    if (!settings) {
        std::fprintf(stderr, "tarnwick-cli: %s\nTry 'tarnwick-cli --help' for its usage.\n",
                     qPrintable(settings.error()));
        return ExitUsage;
    }
    return Batch(o, *settings).run();
}

// Checks the settings as a single-board batch would, then adds that several boards need --auto.
int runBatchGang(const Options& o, QStringList arguments) {
    const auto settings = parseBatchSettings(o);
    QString problem = settings ? QString() : settings.error();
    if (settings && !settings->autoWait)
        problem = QStringLiteral("batch on several boards needs --auto: a line on standard input cannot say "
                                 "which socket holds the next chip");
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tarnwick-cli: %s\nTry 'tarnwick-cli --help' for its usage.\n", qPrintable(problem));
        return ExitUsage;
    }
    // every board takes its numbers from one record: without --record, each board's run names
    // the same default one
    installInterruptHandlers();
    return runGang(o, arguments);
}

} // namespace tarnwick::cli
