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

// How often an empty or a full socket is asked for its signature: often enough that a chip
// put in is started within a blink, seldom enough that the board is idle nearly all the time.
constexpr auto kPollInterval = std::chrono::milliseconds(250);
// A poll whose answer comes short or garbled (a byte lost) is asked again this often, a moment
// apart, before the socket counts as holding something else; a late answer is purged by the next
// poll.
constexpr int kPollTries = 3;
constexpr auto kPollRetryPause = std::chrono::milliseconds(50);
// A poll with no answer at all is late, not gone (a busy machine stalls a process for 100 ms and
// more, an adapter holds a packet): it is asked again until the board has been silent this long,
// well past any answer's bound, and only then is the board gone.
constexpr auto kPollSilentGone = std::chrono::seconds(3);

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

// what the socket holds, by its signature
enum class Socket { Empty, Chip, Other };

} // namespace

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
    s.record = o.serialState.isEmpty() ? o.record : o.serialState;
    s.stateFile = !o.serialState.isEmpty();
    // serial numbers always come from a record: one that lasted a run would give them again
    if (s.serial && s.record.isEmpty()) {
        s.record = defaultRecordPath();
        s.defaultRecord = true;
    }
    s.station = stationName(o);
    s.autoWait = o.autoWait;
    return s;
}

// One board's production run. It drives a BoardRun step by step, the same erase, write, read
// and verify as the single commands, and says one line per chip itself.
class Batch {
public:
    Batch(const Options& o, const BatchSettings& s)
        : o_(o), s_(s), voice_(o.quiet), steps_(o.quiet), board_(o, o.ports.value(0), steps_, report_) {}

    int run();

private:
    enum class Next { Chip, EndOfInput, Stopped, BoardFailed };

    bool prepare();
    Next waitForChip();
    Next waitForLine(QByteArray* line = nullptr);
    bool askAgain(const QString& question);
    Next waitForSocket(bool wantChip);
    Result<Signature, DeviceError> pollSignature();
    // runs the event loop until `also` is ready, a signal came (the wake-up pipe), or `bound` passed
    void waitFor(QSocketNotifier* also, std::optional<std::chrono::milliseconds> bound);
    Socket classify(const Signature& sig) const;
    bool prepareRecord();
    bool programChip(); // false: the run cannot go on
    int chipSteps();
    // the number of this run a chip already holds (read before its erase), if any
    std::optional<quint64> sameChip();
    // the chip's row in the record, with its number settled; false when the record failed
    bool recordChip(int chip, std::optional<quint64> number, bool passed);
    QString lastRecorded() const;
    int cancel(const QString& message);
    void freshReport();
    void runFailure(int exit, const QString& kind, const QString& message);
    void sayChip(int number, std::optional<quint64> serial);
    int finish();

    const Options& o_;
    BatchSettings s_;
    Console voice_; // the batch's lines
    Console steps_; // the board's steps: past the connect, only their progress shows
    CommandReport report_;
    BoardRun board_;
    // the serial numbers and the chips' rows: in memory for a run without --record
    std::optional<ProductionRecord> record_;
    RunLog log_;
    // on the link's clock, as every other command's times: the built-in board's own time
    double secondsSince(Nanos start) {
        return std::chrono::duration<double>(board_.session_.clock().now() - start).count();
    }
    Nanos runStart_{0};
    Image base_{};
    int baseEnd_ = 0;
    QString file_, sha_;
    bool connected_ = false;
    std::optional<BoardIdentity> identity_;

    int chips_ = 0, passed_ = 0, failed_ = 0, cancelled_ = 0;
    bool emptySocket_ = false, leftAlone_ = false; // this chip: no chip; kept as it was
    std::optional<quint64> renumbered_;            // this chip's old number, made void
    qint64 recordWaitMs_ = 0;                      // this chip's waits for the record
    bool writeBegan_ = false;                      // this chip's bytes (its number among them) may be on it
    std::set<quint64> passedSerials_;              // this run's, to know a chip that comes twice
    int lastRecordedChip_ = 0, lastLogged_ = 0;
    std::optional<quint64> lastRecordedSerial_;
    QString ended_;
    std::optional<CommandReport> runError_; // what ended the run, when not a chip

    QEventLoop* loop_ = nullptr;
    std::unique_ptr<QSocketNotifier> wake_;
    QByteArray input_;
    bool inputEnded_ = false;
};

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

void Batch::runFailure(int exit, const QString& kind, const QString& message) {
    CommandReport r;
    r.exit = exit;
    r.errorKind = kind;
    r.message = message;
    runError_ = r;
    voice_.error(message);
}

// The image, the serial's place in it, the log and the connection, before any chip.
bool Batch::prepare() {
    freshReport();
    // before the connect, the board's steps say their own failures
    if (board_.loadImage()) {
        runError_ = report_;
        return false;
    }
    file_ = report_.file;
    sha_ = report_.fileSha256;
    base_ = board_.images_.writeData;
    baseEnd_ = board_.imageEnd_;
    if (s_.serial) {
        // the number would overwrite the program's own bytes
        for (int a = s_.serial->address; a < s_.serial->end(); ++a)
            if (base_[std::size_t(a)] != 0xFF) {
                runFailure(ExitFile, QStringLiteral("serial"),
                           QStringLiteral("%1 holds data at %2 (%3), where the serial number's %4 bytes go; no "
                                          "chip was touched")
                               .arg(file_, hex4(a), hex2(base_[std::size_t(a)]))
                               .arg(s_.serial->width));
                return false;
            }
    }
    if (!prepareRecord())
        return false;
    {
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

void Batch::waitFor(QSocketNotifier* also, std::optional<std::chrono::milliseconds> bound) {
    QEventLoop loop;
    loop_ = &loop;
    QTimer timer;
    if (bound) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(*bound);
    }
    QMetaObject::Connection c;
    if (also)
        c = QObject::connect(also, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    if (!interruptSignal())
        loop.exec();
    if (also)
        QObject::disconnect(c);
    loop_ = nullptr;
}

Socket Batch::classify(const Signature& sig) const {
    if (!sig.wellFormed())
        return Socket::Other;
    const QString code = sig.maker + sig.device;
    // nothing drives the data lines: the board reads its pull-ups (or nothing at all)
    if (code == QLatin1String("FFFF") || code == QLatin1String("0000"))
        return Socket::Empty;
    return sig.knownDevice() || o_.force ? Socket::Chip : Socket::Other;
}

Batch::Next Batch::waitForLine(QByteArray* line) {
    if (!line && !input_.contains('\n') && !inputEnded_ && isatty(STDIN_FILENO))
        voice_.status(
            QStringLiteral("put chip %1 in the socket and press Enter (Ctrl-D ends the run)").arg(chips_ + 1));
    if (fcntl(STDIN_FILENO, F_GETFD) < 0)
        inputEnded_ = true;
    std::unique_ptr<QSocketNotifier> readable;
    for (;;) {
        if (const qsizetype end = input_.indexOf('\n'); end >= 0) {
            if (line)
                *line = input_.left(end);
            input_.remove(0, end + 1);
            return Next::Chip;
        }
        if (inputEnded_) {
            // a last line without its line end is a line still
            if (input_.isEmpty())
                return Next::EndOfInput;
            if (line)
                *line = input_;
            input_.clear();
            return Next::Chip;
        }
        if (interruptSignal())
            return Next::Stopped;
        if (!readable)
            readable = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        // the operator takes as long as the chip takes to put in: this wait ends with a line,
        // the end of the input or a signal
        waitFor(readable.get(), std::nullopt);
        if (interruptSignal())
            return Next::Stopped;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            input_.append(buffer, n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            inputEnded_ = true;
    }
}

Result<Signature, DeviceError> Batch::pollSignature() {
    const Nanos start = board_.session_.clock().now();
    for (int garbled = 0;;) {
        auto sig = board_.readSignature();
        const bool gone =
            !sig && (sig.error().kind == DeviceErrorKind::PortGone || sig.error().kind == DeviceErrorKind::NotOpen);
        const bool silent = !sig && sig.error().kind == DeviceErrorKind::NoAnswer;
        if (!silent)
            ++garbled;
        if ((sig && sig->wellFormed()) || gone || garbled == kPollTries || interruptSignal())
            return sig;
        if (silent && board_.session_.clock().now() - start >= kPollSilentGone)
            return sig;
        waitFor(nullptr, kPollRetryPause);
    }
}

Batch::Next Batch::waitForSocket(bool wantChip) {
    bool told = false;
    QString previous, strange;
    for (;;) {
        if (interruptSignal())
            return Next::Stopped;
        const auto sig = pollSignature();
        if (!sig) {
            board_.deviceFailure(sig.error());
            runError_ = report_;
            voice_.error(report_.message);
            return Next::BoardFailed;
        }
        const Socket socket = classify(*sig);
        const QString code = sig->maker + sig->device;
        if (!wantChip) {
            if (socket == Socket::Empty)
                return Next::Chip;
            if (!told)
                voice_.status(QStringLiteral("take the chip out of the socket"));
            told = true;
        } else {
            // the same chip on two polls in a row: it sits in the socket, not half way in
            if (socket == Socket::Chip && code == previous)
                return Next::Chip;
            previous = socket == Socket::Chip ? code : QString();
            if (socket == Socket::Other && code != strange)
                voice_.status(QStringLiteral("the socket answers '%1', not a chip this tool knows (--force takes an "
                                             "unknown device code as an AT89C2051)")
                                  .arg(printable(sig->answer)));
            strange = socket == Socket::Other ? code : QString();
        }
        waitFor(nullptr, kPollInterval); // a signal ends it too
    }
}

Batch::Next Batch::waitForChip() {
    if (!s_.autoWait)
        return waitForLine();
    freshReport();
    if (const Next n = waitForSocket(false); n != Next::Chip)
        return n;
    voice_.status(QStringLiteral("waiting for chip %1 in the socket").arg(chips_ + 1));
    return waitForSocket(true);
}

int Batch::cancel(const QString& message) {
    const int signal = interruptSignal();
    return board_.fail(128 + signal, QStringLiteral("cancelled"), message);
}

// The steps of one chip; its exit status (the report holds the failure).
int Batch::chipSteps() {
    Images& images = board_.images_;
    const int rc = board_.identifyChip();
    const QString code = report_.maker + report_.device;
    if (code == QLatin1String("FFFF") || code == QLatin1String("0000")) {
        report_.chip.reset();
        emptySocket_ = true;
        return board_.fail(
            ExitDevice, QStringLiteral("unknown-chip"),
            QStringLiteral("no chip in the socket (the signature reads %1 %2)").arg(report_.maker, report_.device));
    }
    if (rc)
        return rc;
    const int size = chipSize(images.Sign);
    // the field is wrong for this chip, not the chip: every chip would fail alike
    if (s_.serial && s_.serial->end() > size) {
        board_.fail(ExitUsage, QStringLiteral("usage"),
                    QStringLiteral("--serial %1: the serial number's %2 bytes at %3 go past the %4's last address %5; "
                                   "the chip is untouched")
                        .arg(o_.serial)
                        .arg(s_.serial->width)
                        .arg(hex4(s_.serial->address), chipName(images.Sign), hex4(size - 1)));
        return ExitUsage;
    }
    if (const int fits = board_.checkFits())
        return fits;
    // Enter pressed again at the terminal; lines from a script keep the chips' pace
    if (!s_.autoWait && !passedSerials_.empty() && isatty(STDIN_FILENO))
        if (const auto held = sameChip()) {
            if (!askAgain(QStringLiteral("chip %1: this chip already holds serial %2 of this run (read before the "
                                         "erase). Program it again with a new number, making %2 void? [y/N] ")
                              .arg(chips_)
                              .arg(*held))) {
                leftAlone_ = true;
                return ExitOk;
            }
            // the erase takes the old number off the chip: it is on no chip any more
            ChipRow row = chipRow(report_, s_.station);
            row.serial = *held;
            row.result = QStringLiteral("void");
            row.errorKind = QStringLiteral("renumbered");
            row.error =
                QStringLiteral("the chip was programmed again as chip %1 of the run, with a new number").arg(chips_);
            if (const auto voided = record_->voidRenumbered(*held, row); !voided)
                return board_.fail(ExitDevice, QStringLiteral("record"),
                                   QStringLiteral("%1; the chip is untouched").arg(voided.error()));
            passedSerials_.erase(*held);
            renumbered_ = held;
        }
    // a signal between two steps ends the chip there, saying what state it is left in (the read-back
    // follows the write at once)
    JobHooks hooks;
    hooks.mayBegin = [&](JobStep step) {
        if (step != JobStep::ReadBack && interruptSignal()) {
            cancel(step == JobStep::Erase   ? QStringLiteral("cancelled before the erase; the chip is untouched")
                   : step == JobStep::Write ? QStringLiteral("cancelled after the erase; the chip is erased")
                                            : QStringLiteral("cancelled before the lock bits; the chip is written and "
                                                             "verified, not locked"));
            return false;
        }
        if (step == JobStep::Write)
            writeBegan_ = true;
        return true;
    };
    return board_.program(JobOptions{true, true, o_.lockLevel, o_.truncate}, hooks);
}

// The record before the first chip: opened, the numbers of runs that ended without a word made
// void (and said), and the next number checked against the field's width.
bool Batch::prepareRecord() {
    if (!s_.serial && s_.record.isEmpty())
        return true;
    if (s_.defaultRecord) {
        if (!QDir().mkpath(QFileInfo(s_.record).absolutePath())) {
            runFailure(ExitFile, QStringLiteral("record"),
                       QStringLiteral("cannot make the folder %1 for the serial numbers' record")
                           .arg(QFileInfo(s_.record).absolutePath()));
            return false;
        }
        voice_.status(
            QStringLiteral("serial numbers from the record %1 (the default; --record names another)").arg(s_.record));
    }
    record_.emplace();
    if (const auto opened = record_->open(s_.record, s_.stateFile); !opened) {
        runFailure(ExitFile, QStringLiteral("record"), opened.error());
        return false;
    }
    const auto voided = record_->beginRun(s_.station);
    if (!voided) {
        runFailure(ExitDevice, QStringLiteral("record"), voided.error());
        return false;
    }
    for (const VoidedSerial& v : *voided)
        voice_.error(QStringLiteral("serial %1 was taken by a run on %2 that ended without a word while its chip "
                                    "was programmed: the chip may hold it, so it is void and never given again")
                         .arg(v.number)
                         .arg(printable(v.station)));
    if (!s_.serial)
        return true;
    const auto next = record_->nextSerial(s_.serial->start);
    if (!next) {
        runFailure(ExitDevice, QStringLiteral("record"), next.error());
        return false;
    }
    if (*next > s_.serial->largest()) {
        runFailure(
            ExitUsage, QStringLiteral("usage"),
            QStringLiteral("--serial %1: the next serial number %2 does not fit in %3 bytes; no chip was touched")
                .arg(o_.serial)
                .arg(*next)
                .arg(s_.serial->width));
        return false;
    }
    return true;
}

// The same chip put in twice (Enter pressed again) would get a second number: the chip is read
// before the erase, and a number this run already gave is found.
std::optional<quint64> Batch::sameChip() {
    TransferHooks hooks;
    hooks.cancelled = [] { return interruptSignal() != 0; };
    if (!board_.readInto(hooks))
        return std::nullopt; // the erase and the write that follow say what is wrong with the chip
    const Image& data = board_.images_.readData;
    quint64 held = 0;
    for (int k = 0; k < s_.serial->width; ++k) {
        const int shift = 8 * (s_.serial->bigEndian ? s_.serial->width - 1 - k : k);
        held |= quint64(data[std::size_t(s_.serial->address + k)]) << shift;
    }
    return passedSerials_.count(held) ? std::optional<quint64>(held) : std::nullopt;
}

// A question at the terminal, answered by a line: yes only for y or yes.
bool Batch::askAgain(const QString& question) {
    std::fprintf(stderr, "%s", qPrintable(question));
    std::fflush(stderr);
    QByteArray answer;
    if (waitForLine(&answer) != Next::Chip)
        return false;
    answer = answer.trimmed().toLower();
    return answer == "y" || answer == "yes";
}

QString Batch::lastRecorded() const {
    if (lastRecordedChip_ == 0)
        return QStringLiteral("no chip of this run was recorded");
    return QStringLiteral("the last chip recorded is chip %1%2")
        .arg(lastRecordedChip_)
        .arg(lastRecordedSerial_ ? QStringLiteral(" (serial %1)").arg(*lastRecordedSerial_) : QString());
}

bool Batch::recordChip(int chip, std::optional<quint64> number, bool passed) {
    if (!record_)
        return true;
    ChipRow row = chipRow(report_, s_.station);
    row.size = baseEnd_;
    Result<Done, QString> saved = Done{};
    if (!number)
        saved = record_->addChip(row);
    else if (passed || writeBegan_) {
        // a chip that failed once its bytes went out may hold the number: it is void
        row.serial = number;
        saved = record_->settleSerial(row, *number, passed);
    } else
        saved = record_->giveBack(&row, *number);
    if (saved) {
        lastRecordedChip_ = chip;
        lastRecordedSerial_ = passed ? number : std::nullopt;
        return true;
    }
    const QString what =
        passed && number
            ? QStringLiteral("serial %1 is written and verified on the chip, but not recorded").arg(*number)
        : number ? QStringLiteral("the chip's serial %1 is not recorded").arg(*number)
                 : QStringLiteral("the chip is not recorded");
    report_.exit = ExitDevice;
    report_.errorKind = QStringLiteral("record");
    report_.message = QStringLiteral("%1: %2; %3").arg(what, saved.error(), lastRecorded());
    runFailure(ExitDevice, QStringLiteral("record"),
               QStringLiteral("the run stops: chip %1 %2").arg(chip).arg(report_.message));
    return false;
}

bool Batch::programChip() {
    freshReport();
    emptySocket_ = leftAlone_ = false;
    renumbered_.reset();
    recordWaitMs_ = 0;
    std::optional<quint64> number;
    if (s_.serial) {
        // no chip is programmed without its number taken in the record first
        QElapsedTimer waited;
        waited.start();
        const auto taken = record_->takeSerial(s_.serial->start, s_.serial->largest());
        recordWaitMs_ += waited.elapsed();
        if (!taken) {
            runFailure(ExitDevice, QStringLiteral("record"),
                       QStringLiteral("%1; chip %2 was not touched; %3")
                           .arg(taken.error())
                           .arg(chips_ + 1)
                           .arg(lastRecorded()));
            return false;
        }
        number = *taken;
    }
    // the chip's time: its steps on the link's clock, and its waits for the record
    const Nanos chipStart = board_.session_.clock().now();
    const int chip = ++chips_;
    writeBegan_ = false;
    Images& images = board_.images_;
    images.writeData = base_;
    board_.imageEnd_ = baseEnd_;
    if (number) {
        patchSerial(images.writeData, *s_.serial, *number);
        board_.imageEnd_ = std::max(baseEnd_, s_.serial->end());
    }
    images.writeEnd = board_.imageEnd_;

    const int rc = chipSteps();
    report_.exit = rc;
    bool passed = rc == ExitOk;
    const bool cancelled = report_.errorKind == QLatin1String("cancelled");
    if (cancelled)
        report_.exit = 128 + interruptSignal();
    report_.seconds = secondsSince(chipStart) + recordWaitMs_ / 1000.0;
    const bool tooLarge = report_.errorKind == QLatin1String("too-large");
    if (rc == ExitUsage || tooLarge || emptySocket_ || (leftAlone_ && rc == ExitOk)) {
        // no chip was touched: the number goes back; the field or the image does not fit the
        // chip and the run ends before any chip is touched; an empty socket or a chip left as it
        // was is no chip of the run
        --chips_;
        if (number)
            if (const auto back = record_->giveBack(nullptr, *number); !back) {
                runFailure(ExitDevice, QStringLiteral("record"), back.error());
                return false;
            }
        if (rc == ExitUsage || tooLarge) {
            runFailure(rc, report_.errorKind,
                       report_.message + (tooLarge ? QStringLiteral("; no chip was touched") : QString()));
            return false;
        }
        voice_.status(emptySocket_ ? QStringLiteral("no chip in the socket (it reads %1 %2): put chip %3 in and "
                                                    "press Enter")
                                         .arg(report_.maker, report_.device)
                                         .arg(chips_ + 1)
                                   : QStringLiteral("chip %1 is left as it was").arg(chips_ + 1));
        return !interruptSignal();
    }
    bool goOn = !cancelled;
    // the number is settled in the record before the chip's line says PASS
    QElapsedTimer settling;
    settling.start();
    if (!recordChip(chip, number, passed)) {
        passed = false;
        goOn = false;
    }
    recordWaitMs_ += settling.elapsed();
    report_.seconds = secondsSince(chipStart) + recordWaitMs_ / 1000.0;
    if (passed && number) {
        report_.serial = number;
        passedSerials_.insert(*number);
    }
    passed_ += passed;
    cancelled_ += cancelled;
    failed_ += !passed && !cancelled;
    sayChip(chip, report_.serial);
    {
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
            lastLogged_ = chip;
    }
    if (o_.json) {
        QJsonObject j = report_.toJson();
        j.insert(QStringLiteral("number"), chip);
        if (!printJsonLine(j))
            goOn = false;
    }
    // a board that is gone takes the run with it
    if (report_.errorKind == QLatin1String("port-gone") || report_.errorKind == QLatin1String("not-open")) {
        runError_ = report_;
        goOn = false;
    }
    return goOn;
}

void Batch::sayChip(int number, std::optional<quint64> serial) {
    const QString time = QString::number(report_.seconds, 'f', 1) + QStringLiteral(" s");
    QString line;
    if (report_.ok())
        line = QStringLiteral("chip %1: PASS%2 in %3%4")
                   .arg(number)
                   .arg(serial ? QStringLiteral(" serial %1").arg(*serial) : QString(), time,
                        report_.lockLevel == 1   ? QStringLiteral(", locked (LB1)")
                        : report_.lockLevel == 2 ? QStringLiteral(", locked (LB1 and LB2)")
                                                 : QString());
    else
        line = QStringLiteral("chip %1: %2 in %3: %4")
                   .arg(number)
                   .arg(report_.errorKind == QLatin1String("cancelled") ? QStringLiteral("CANCELLED")
                                                                        : QStringLiteral("FAIL"),
                        time, report_.message);
    // on a terminal the running total rides on the chip's line
    if (voice_.terminal()) {
        const double minutes = secondsSince(runStart_) / 60;
        line += QStringLiteral("   [%1 passed, %2 failed, %3 chips/min]")
                    .arg(passed_)
                    .arg(failed_)
                    .arg(minutes > 0 ? QString::number(chips_ / minutes, 'f', 1) : QStringLiteral("-"));
    }
    if (report_.ok() && o_.quiet)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

int Batch::finish() {
    const int signal = interruptSignal();
    int exit = failed_ + cancelled_ > 0 ? ExitDevice : ExitOk;
    if (runError_)
        exit = std::max(exit, runError_->exit);
    if (signal) {
        exit = interruptExitStatus();
        ended_ = signalName(signal);
    }
    const double seconds = secondsSince(runStart_);
    const double perMinute = seconds > 0 ? chips_ * 60.0 / seconds : 0;
    std::optional<quint64> next;
    bool shared = false;
    if (record_ && s_.serial && !(runError_ && runError_->errorKind == QLatin1String("record"))) {
        // another run's next number is not this one's to say
        if (const auto others = record_->shared(); others && *others)
            shared = true;
        else if (const auto peeked = record_->nextSerial(s_.serial->start); others && peeked)
            next = *peeked;
    }

    QString totals = QStringLiteral("%1 passed, %2 failed").arg(passed_).arg(failed_);
    if (cancelled_)
        totals += QStringLiteral(", %1 cancelled").arg(cancelled_);
    totals += QStringLiteral(" (%1 %2 in %3 s")
                  .arg(chips_)
                  .arg(chips_ == 1 ? QStringLiteral("chip") : QStringLiteral("chips"))
                  .arg(seconds, 0, 'f', 1);
    if (chips_ > 0)
        totals += QStringLiteral(", %1 per minute").arg(perMinute, 0, 'f', 1);
    totals += QLatin1Char(')');
    if (next)
        totals += QStringLiteral("; next serial %1").arg(*next);
    else if (shared)
        totals += QStringLiteral("; the record is shared with another run, which may take the next serial");
    // the run's result is said whatever -q asks: a script looks for it
    std::fprintf(stderr, "%s\n", qPrintable(totals));
    std::fflush(stderr);

    if (o_.json) {
        CommandReport r = runError_.value_or(CommandReport{});
        r.port = o_.ports.value(0);
        r.command = QStringLiteral("batch");
        r.file = file_;
        r.fileSha256 = sha_;
        r.connected = r.connected || connected_;
        if (connected_)
            r.board = identity_;
        r.exit = exit;
        r.seconds = seconds;
        QJsonObject j = r.toJson();
        j.remove(QStringLiteral("serial"));
        // chips that failed are in their own objects: the totals carry an error only for what
        // ended the run
        if (!runError_ && !signal)
            j.remove(QStringLiteral("error"));
        if (signal && !runError_)
            j.insert(QStringLiteral("error"),
                     QJsonObject{{QStringLiteral("kind"), QStringLiteral("cancelled")},
                                 {QStringLiteral("message"), QStringLiteral("stopped by %1").arg(ended_)}});
        j.insert(QStringLiteral("totals"),
                 QJsonObject{{QStringLiteral("chips"), chips_},
                             {QStringLiteral("passed"), passed_},
                             {QStringLiteral("failed"), failed_},
                             {QStringLiteral("cancelled"), cancelled_},
                             {QStringLiteral("chips_per_minute"), qRound(perMinute * 10) / 10.0}});
        j.insert(QStringLiteral("ended"), ended_);
        if (next)
            j.insert(QStringLiteral("next_serial"), qint64(*next));
        if (shared)
            j.insert(QStringLiteral("record_shared"), true);
        if (!printJsonLine(j))
            return interruptExitStatus();
    }
    return exit;
}

int Batch::run() {
    runStart_ = board_.session_.clock().now();
    if (interruptWakeFd() >= 0) {
        wake_ = std::make_unique<QSocketNotifier>(interruptWakeFd(), QSocketNotifier::Read);
        QObject::connect(wake_.get(), &QSocketNotifier::activated, [this] {
            char drained[16];
            while (::read(interruptWakeFd(), drained, sizeof drained) > 0) {
            }
            if (loop_)
                loop_->quit();
        });
    }
    if (!prepare()) {
        ended_ = QStringLiteral("error");
        return finish();
    }
    for (;;) {
        if (s_.count > 0 && passed_ >= s_.count) {
            ended_ = QStringLiteral("count");
            break;
        }
        const Next next = waitForChip();
        if (next == Next::EndOfInput) {
            ended_ = QStringLiteral("end-of-input");
            break;
        }
        if (next == Next::Stopped)
            break;
        if (next == Next::BoardFailed || !programChip()) {
            ended_ = QStringLiteral("error");
            break;
        }
    }
    if (interruptSignal() && !cancelled_)
        voice_.status(QStringLiteral("stopped by %1 while waiting for chip %2; the board is idle")
                          .arg(signalName(interruptSignal()))
                          .arg(chips_ + 1));
    return finish();
}

int runBatch(const Options& o) {
    const auto settings = parseBatchSettings(o);
    if (!settings) {
        std::fprintf(stderr, "tarnwick-cli: %s\nTry 'tarnwick-cli --help' for its usage.\n",
                     qPrintable(settings.error()));
        return ExitUsage;
    }
    return Batch(o, *settings).run();
}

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
