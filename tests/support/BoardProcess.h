#pragma once

// tarnwick-virtual-board run as a process for one test, driven through its control input.
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <sys/resource.h>

class BoardProcess {
public:
    // `binDir`: where tarnwick-virtual-board is, this build's by default.
    explicit BoardProcess(const QStringList& args = {}, const QString& binDir = testsupport::binDir()) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(binDir + QStringLiteral("/tarnwick-virtual-board"),
                       QStringList{QStringLiteral("--control")} + args);
        // The board stands for hardware, which keeps its time whatever the host's load: it gets a
        // higher share of the processor where the system allows it (when it does not, a board that
        // falls behind says so, and the tests print it with their failures).
        if (process_.processId() > 0)
            setpriority(PRIO_PROCESS, id_t(process_.processId()), -10);
        const QStringList first = readLines(1, 10000);
        if (!first.isEmpty())
            device_ = first.front();
    }
    ~BoardProcess() {
        stop();
        // what it said: a simulation that fell behind the wall clock, a chip's violations
        testsupport::note(QStringLiteral("tarnwick-virtual-board"), process_.arguments(),
                          QStringLiteral("exit %1").arg(process_.exitCode()), errors());
    }

    QString device() const { return device_; }
    bool running() const { return process_.state() == QProcess::Running && !device_.isEmpty(); }

    // The figures of "state" (sim_s, real_s, opens, resets, violations, ...); the chip's flash is
    // saved to the --flash file before the answer.
    struct State {
        QMap<QString, double> figures;
        QStringList violations;
        double operator[](const char* key) const { return figures.value(QString::fromLatin1(key), -1); }
    };
    State state() {
        State s;
        process_.write("state\n");
        QStringList lines;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && (lines.isEmpty() || lines.back() != QLatin1String("end")))
            lines += readLines(1, int(10000 - clock.elapsed()));
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("state "))) {
                for (const QString& pair : line.mid(6).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    s.figures.insert(pair.section(QLatin1Char('='), 0, 0),
                                     pair.section(QLatin1Char('='), 1).toDouble());
            } else if (line.startsWith(QLatin1String("violation "))) {
                s.violations.append(line.mid(10));
            }
        }
        return s;
    }

    // A line to its control input ("remove", "insert", ...), taken before this returns.
    void control(const QByteArray& line) {
        process_.write(line + "\n");
        state();
    }

    // Ends it by closing its input; returns its exit code (1 when the chip saw a violation).
    int stop() {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitCode();
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(5000);
        return process_.exitCode();
    }
    QString errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

private:
    QStringList readLines(int count, int boundMs) {
        QStringList lines;
        QElapsedTimer clock;
        clock.start();
        while (lines.size() < count && clock.elapsed() < boundMs) {
            while (lines.size() < count && process_.canReadLine())
                lines.append(QString::fromLocal8Bit(process_.readLine()).trimmed());
            if (lines.size() < count && !process_.waitForReadyRead(int(std::max<qint64>(1, boundMs - clock.elapsed()))))
                break;
        }
        return lines;
    }

    QProcess process_;
    QString device_;
};

// An image as Intel HEX, one record a row; `skipErased` leaves out the rows that are all FF.
inline void writeHex(const QString& path, const QByteArray& image, bool skipErased) {
    QByteArray hex;
    for (int row = 0; row * 16 < image.size(); ++row) {
        const QByteArray data = image.mid(row * 16, 16);
        if (skipErased && data == QByteArray(16, char(0xFF)))
            continue;
        QByteArray record;
        record.append(char(16)).append(char(row * 16 >> 8)).append(char(row * 16 & 0xFF)).append(char(0)).append(data);
        quint8 sum = 0;
        for (char c : record)
            sum = quint8(sum + quint8(c));
        record.append(char(quint8(-sum)));
        hex += ':' + record.toHex().toUpper() + '\n';
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(hex + ":00000001FF\n") > 0);
}

#define VERIFY_NO_VIOLATIONS(state) QVERIFY2((state).violations.isEmpty(), qPrintable((state).violations.join('\n')))
