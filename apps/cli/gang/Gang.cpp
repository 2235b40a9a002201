#include "cli/gang/Gang.h"

#include "cli/Console.h"
#include "cli/Report.h"
#include "cli/gang/GangDisplay.h"
#include "cli/production/RunLog.h"
#include "core/Interrupt.h"
#include "link/KnownAdapters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::cli {

namespace {

const QString kAll = QStringLiteral("all");

// After a signal was passed on, each board ends within a row; one that has not ended by then
// is stopped hard rather than waited for without a bound.
constexpr int kStopGraceMs = 30000;

QStringList expandPorts(const QStringList& requested) {
    QStringList ports;
    for (const QString& p : requested)
        for (const QString& port : p == kAll ? knownAdapterPorts() : QStringList{p})
            if (!ports.contains(port))
                ports.append(port);
    return ports;
}

// one board's child process and what it said
struct Board {
    QString port;
    std::unique_ptr<QProcess> process;
    QByteArray out, err; // the part of a line not yet complete
    QElapsedTimer clock;
    double seconds = 0;
    int exit = -1; // -1: still running
    QJsonObject report;
};

// each complete line of `buffer`, leaving the rest in it
template <typename F> void takeLines(QByteArray& buffer, F&& onLine) {
    qsizetype end;
    while ((end = buffer.indexOf('\n')) >= 0) {
        onLine(buffer.left(end));
        buffer.remove(0, end + 1);
    }
}

class Gang {
public:
    Gang(const Options& o, const QStringList& ports, const QStringList& arguments) : o_(o), display_(ports, o.quiet) {
        for (const QString& port : ports) {
            boards_.push_back(std::make_unique<Board>());
            boards_.back()->port = port;
        }
        // the boards report to this run: their JSON lines carry the chip and the error for
        // the summary, whether or not the caller asked for them
        arguments_ = arguments;
        if (!o.json)
            arguments_.prepend(QStringLiteral("--json"));
    }

    int run() {
        installInterruptHandlers();
        if (interruptWakeFd() >= 0) {
            signals_ = std::make_unique<QSocketNotifier>(interruptWakeFd(), QSocketNotifier::Read);
            QObject::connect(signals_.get(), &QSocketNotifier::activated, [this] { passSignalOn(); });
        }
        stopHard_.setSingleShot(true);
        QObject::connect(&stopHard_, &QTimer::timeout, [this] {
            for (const auto& b : boards_)
                if (b->exit < 0)
                    b->process->kill();
        });
        for (int i = 0; i < int(boards_.size()); ++i)
            start(i);
        if (running_ > 0)
            loop_.exec();
        return finish();
    }

private:
    void start(int i) {
        Board& b = *boards_[std::size_t(i)];
        b.process = std::make_unique<QProcess>();
        QProcess& p = *b.process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display_.drawsProgress())
            env.insert(QString::fromLatin1(kRowReportsVariable), QStringLiteral("1"));
        // the board's --json keeps its results off its standard output; without the caller's
        // --json they belong on ours
        if (!o_.json)
            env.insert(QString::fromLatin1(kResultLinesVariable), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        // A board whose gang is gone (killed, crashed) stops at its next row as on SIGTERM and
        // takes its board back to idle, rather than write on with nobody to report to.
        const pid_t gang = ::getpid();
        p.setChildProcessModifier([gang] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != gang) // gone before the line above took effect
                ::kill(::getpid(), SIGTERM);
        });
        QObject::connect(&p, &QProcess::readyReadStandardOutput, [this, i] { readOut(i); });
        QObject::connect(&p, &QProcess::readyReadStandardError, [this, i] { readErr(i); });
        QObject::connect(&p, &QProcess::finished, [this, i](int code, QProcess::ExitStatus status) {
            // a board killed by a signal gets the shell's status for it
            ended(i, status == QProcess::CrashExit ? 128 + code : code, QString());
        });
        QObject::connect(&p, &QProcess::errorOccurred, [this, i](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                ended(i, ExitDevice, boards_[std::size_t(i)]->process->errorString());
        });
        ++running_;
        b.clock.start();
        // the port goes first: after a "--" it would be an argument
        p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("-p"), b.port} + arguments_);
    }

    void readOut(int i) {
        Board& b = *boards_[std::size_t(i)];
        b.out += b.process->readAllStandardOutput();
        takeLines(b.out, [&](const QByteArray& line) { outLine(b, line); });
    }

    void outLine(Board& b, const QByteArray& line) {
        display_.makeRoom();
        if (line.startsWith('{')) {
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject()) {
                b.report = doc.object();
                if (o_.json) {
                    std::fprintf(stdout, "%s\n", line.constData());
                    std::fflush(stdout);
                }
                return;
            }
        }
        resultLine(b, line);
    }

    // a board's result line (the signature, the voltages, a dump): standard output is the JSON
    // objects' alone when the caller asked for them
    void resultLine(const Board& b, const QByteArray& line) {
        if (o_.json) {
            std::fprintf(stderr, "[%s] %s\n", qPrintable(b.port), line.constData());
            std::fflush(stderr);
            return;
        }
        std::fprintf(stdout, "[%s] %s\n", qPrintable(b.port), line.constData());
        std::fflush(stdout);
    }

    void readErr(int i) {
        Board& b = *boards_[std::size_t(i)];
        b.err += b.process->readAllStandardError();
        takeLines(b.err, [&](const QByteArray& line) { errLine(i, line); });
    }

    void errLine(int i, const QByteArray& line) {
        if (line.startsWith(kResultLineMarker)) {
            display_.makeRoom();
            resultLine(*boards_[std::size_t(i)], line.mid(qsizetype(sizeof kResultLineMarker) - 1));
            return;
        }
        if (line.startsWith(kRowReportMarker)) {
            const QList<QByteArray> f = line.mid(qsizetype(sizeof kRowReportMarker) - 1).split(' ');
            if (f.size() == 3)
                display_.progress(i, QString::fromLatin1(f[0]), f[1].toInt(), f[2].toInt());
            return;
        }
        display_.line(i, QString::fromLocal8Bit(line));
    }

    void ended(int i, int exit, const QString& why) {
        Board& b = *boards_[std::size_t(i)];
        if (b.exit >= 0)
            return;
        b.seconds = double(b.clock.nsecsElapsed()) / 1e9;
        b.exit = exit;
        readOut(i);
        readErr(i);
        // what came without a line end still belongs to the board
        if (!b.out.isEmpty())
            outLine(b, std::exchange(b.out, {}));
        if (!b.err.isEmpty())
            errLine(i, std::exchange(b.err, {}));
        if (!why.isEmpty())
            display_.line(i, QStringLiteral("tarnwick-cli: cannot start a run for this board: %1").arg(why));
        if (b.report.isEmpty())
            reportInstead(b);
        display_.finished(i, result(b));
        if (--running_ == 0)
            loop_.quit();
    }

    // A board that ended without its report (killed, crashed, never started) still gets its
    // JSON object and its log line, so a script and the workshop's record miss no board.
    void reportInstead(Board& b) {
        CommandReport r;
        r.port = b.port;
        r.command = o_.command;
        r.file = o_.args.value(0);
        r.exit = b.exit == ExitOk ? ExitDevice : b.exit;
        r.seconds = b.seconds;
        r.errorKind = QStringLiteral("no-report");
        r.message = QStringLiteral("no report, exit %1").arg(b.exit);
        b.report = r.toJson();
        if (o_.json)
            printJson(b.report);
        if (o_.logFile.isEmpty())
            return;
        Console console(o_.quiet, QStringLiteral("[%1] ").arg(b.port));
        if (!log_ && !logFailed_) {
            log_ = std::make_unique<RunLog>();
            CommandReport opening;
            logFailed_ = !log_->open(o_.logFile, opening, console);
        }
        if (!logFailed_)
            log_->append(r, console);
    }

    QString result(const Board& b) const {
        if (b.exit == ExitOk)
            return QStringLiteral("ok");
        // a batch's last object holds its totals; its failed chips had objects of their own
        const QJsonObject totals = b.report.value(QStringLiteral("totals")).toObject();
        if (!totals.isEmpty() && !b.report.contains(QStringLiteral("error")))
            return QStringLiteral("failed: %1 of %2 chips failed (exit %3)")
                .arg(totals.value(QStringLiteral("failed")).toInt() + totals.value(QStringLiteral("cancelled")).toInt())
                .arg(totals.value(QStringLiteral("chips")).toInt())
                .arg(b.exit);
        const QString kind = b.report.value(QStringLiteral("error"))
                                 .toObject()
                                 .value(QStringLiteral("kind"))
                                 .toString(QStringLiteral("no report"));
        return QStringLiteral("failed: %1 (exit %2)").arg(kind).arg(b.exit);
    }

    void passSignalOn() {
        char number = 0;
        while (::read(interruptWakeFd(), &number, 1) == 1)
            for (const auto& b : boards_)
                if (b->exit < 0 && b->process->processId() > 0)
                    ::kill(pid_t(b->process->processId()), number);
        if (!stopHard_.isActive())
            stopHard_.start(kStopGraceMs);
    }

    int finish() {
        QList<GangDisplay::Row> rows;
        int worst = ExitOk;
        for (const auto& b : boards_) {
            // the board's own time, as its JSON says it (the built-in board's is simulated)
            rows.append({b->report.value(QStringLiteral("chip")).toString(), result(*b),
                         b->report.value(QStringLiteral("seconds")).toDouble(b->seconds)});
            worst = std::max(worst, b->exit);
        }
        display_.summary(rows);
        sayBatchTotals();
        return worst;
    }

    // a batch on several boards: the chips of all boards together, said whatever -q asks
    void sayBatchTotals() const {
        int passed = 0, failed = 0, batches = 0;
        for (const auto& b : boards_) {
            const QJsonObject totals = b->report.value(QStringLiteral("totals")).toObject();
            batches += !totals.isEmpty();
            passed += totals.value(QStringLiteral("passed")).toInt();
            failed += totals.value(QStringLiteral("failed")).toInt();
        }
        if (batches > 0)
            std::fprintf(stderr, "all boards: %d passed, %d failed\n", passed, failed);
    }

    const Options& o_;
    QStringList arguments_;
    GangDisplay display_;
    std::vector<std::unique_ptr<Board>> boards_;
    int running_ = 0;
    QEventLoop loop_;
    std::unique_ptr<QSocketNotifier> signals_;
    QTimer stopHard_;
    std::unique_ptr<RunLog> log_; // opened for the first board that ends without a report
    bool logFailed_ = false;
};

} // namespace

bool isGang(const Options& o) {
    return o.ports.size() > 1 || o.ports.contains(kAll);
}

QStringList withoutPortOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--")) {
            kept += arguments.mid(i);
            break;
        }
        if (a == QLatin1String("-p") || a == QLatin1String("--port"))
            ++i; // and its value
        else if (!a.startsWith(QLatin1String("--port=")) && !(a.startsWith(QLatin1String("-p")) && a.size() > 2))
            kept.append(a);
    }
    return kept;
}

int runGang(const Options& o, const QStringList& arguments) {
    const QStringList ports = expandPorts(o.ports);
    const QString asked = o.ports.join(QLatin1Char(','));
    if (ports.isEmpty())
        return endWithoutBoard(
            o.json, asked, o.command, ExitDevice, QStringLiteral("no-board"),
            QStringLiteral("-p all: no board found (no serial port has the USB id of a known adapter)"));
    if (o.command == QLatin1String("read") && !o.output.isEmpty() && ports.size() > 1)
        return endWithoutBoard(o.json, asked, o.command, ExitUsage, QStringLiteral("usage"),
                               QStringLiteral("read -o: several boards would each save their chip to the same file "
                                              "%1; read one board at a time")
                                   .arg(o.output));
    return Gang(o, ports, arguments).run();
}

} // namespace tarnwick::cli
