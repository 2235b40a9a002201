#include "cli/bringup/Avrdude.h"

#include "core/Interrupt.h"

#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

namespace tarnwick::cli {

namespace {

// avrdude draws each phase as "Writing | ####...#### | 100% 1.23s": fifty marks for the whole.
constexpr int kMarks = 50;

// The phase avrdude is in and how far, from what it says as it comes; each mark is told.
struct ProgressReader {
    bool writingSeen = false;
    std::optional<Avrdude::Phase> phase;
    int marks = 0;

    void read(const QString& text, qsizetype from, const std::function<void(Avrdude::Phase, int)>& told) {
        for (qsizetype i = from; i < text.size(); ++i) {
            if (QStringView(text).mid(i, 9) == QLatin1String("Writing |")) {
                writingSeen = true;
                phase = Avrdude::Phase::Write;
                marks = 0;
                i += 8;
            } else if (QStringView(text).mid(i, 9) == QLatin1String("Reading |")) {
                // the reading before any writing is the signature's, not the verification
                phase = writingSeen ? std::optional(Avrdude::Phase::Verify) : std::nullopt;
                marks = 0;
                i += 8;
            } else if (text[i] == QLatin1Char('#') && phase && marks < kMarks) {
                ++marks;
                if (told)
                    told(*phase, marks * 100 / kMarks);
            } else if (text[i] == QLatin1Char('|') && phase) {
                phase.reset(); // the bar's end
            }
        }
    }
};

// The lines that name a problem, the last few.
QString problemLines(const QString& output) {
    QStringList picked;
    const QStringList lines = output.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.contains(QLatin1String("error"), Qt::CaseInsensitive) || line.contains(QLatin1String("not in sync")) ||
            line.contains(QLatin1String("not responding")) || line.contains(QLatin1String("mismatch")) ||
            line.contains(QLatin1String("open")) || line.contains(QLatin1String("failed")) ||
            line.contains(QLatin1String("denied")))
            picked.append(line);
    }
    if (picked.isEmpty() && !lines.isEmpty())
        picked.append(lines.back().trimmed());
    return picked.mid(std::max<qsizetype>(0, picked.size() - 3)).join(QStringLiteral("; "));
}

Avrdude::Outcome classify(const QString& output) {
    using O = Avrdude::Outcome;
    if (output.contains(QLatin1String("Permission denied")) || output.contains(QLatin1String("permissions")))
        return O::NoPermission;
    if (output.contains(QLatin1String("mismatch")) || output.contains(QLatin1String("verification error")))
        return O::VerifyMismatch;
    if (output.contains(QLatin1String("not in sync")) || output.contains(QLatin1String("not responding")))
        return O::SilentLoader;
    if (output.contains(QLatin1String("open device")) || output.contains(QLatin1String("No such file")) ||
        output.contains(QLatin1String("unable to open")))
        return O::NotOpen;
    return O::Failed;
}

} // namespace

QString Avrdude::find() {
    return QStandardPaths::findExecutable(QStringLiteral("avrdude"));
}

QStringList Avrdude::arguments(const QString& port, int baud, const QString& hexFile) const {
    // -D: the bootloader erases each page as it writes it and has no chip erase of its own;
    // avrdude verifies unless told not to. Three attempts at the sync, not ten: each costs some
    // 6 s when nothing answers, and a bootloader that is there answers the first
    return {QStringLiteral("-c"),
            QStringLiteral("arduino"),
            QStringLiteral("-p"),
            QStringLiteral("atmega328p"),
            QStringLiteral("-P"),
            port,
            QStringLiteral("-b"),
            QString::number(baud),
            QStringLiteral("-x"),
            QStringLiteral("attempts=3"),
            QStringLiteral("-D"),
            QStringLiteral("-U"),
            QStringLiteral("flash:w:") + hexFile + QStringLiteral(":i")};
}

Avrdude::Run Avrdude::write(const QString& port, int baud, const QString& hexFile,
                            const std::function<void(Phase, int)>& progress, std::chrono::seconds bound) const {
    Run run;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(program_);
    process.setArguments(arguments(port, baud, hexFile));
    // its words in English, whatever the user's language, so they can be read
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);

    ProgressReader reader;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyRead, [&] {
        const qsizetype from = run.output.size();
        run.output += QString::fromLocal8Bit(process.readAll());
        reader.read(run.output, from, progress);
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    std::unique_ptr<QSocketNotifier> wake;
    if (interruptWakeFd() >= 0) {
        wake = std::make_unique<QSocketNotifier>(interruptWakeFd(), QSocketNotifier::Read);
        QObject::connect(wake.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    process.start();
    timer.start(bound);
    if (!interruptSignal() && process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        // avrdude leaves the bootloader on SIGTERM, which then starts whatever sketch it holds
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        run.output += QString::fromLocal8Bit(process.readAll());
        run.outcome = timedOut ? Outcome::TimedOut : Outcome::Cancelled;
        run.lastWords = problemLines(run.output);
        return run;
    }
    run.output += QString::fromLocal8Bit(process.readAll());
    if (process.error() == QProcess::FailedToStart) {
        run.outcome = Outcome::Failed;
        run.lastWords = process.errorString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (run.exitCode == 0) {
        run.outcome = Outcome::Written;
        return run;
    }
    run.outcome = classify(run.output);
    run.lastWords = problemLines(run.output);
    return run;
}

} // namespace tarnwick::cli
