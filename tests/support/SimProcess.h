#pragma once

// tarnwick-sim run as a separate process for one test, serving a pseudo-terminal. It programs
// without the chip's own times (--fast) unless `chipTimes` asks for them.
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

class SimProcess {
public:
    explicit SimProcess(const QStringList& args = {}, bool chipTimes = false) {
        process_.start(testsupport::binDir() + QStringLiteral("/tarnwick-sim"),
                       chipTimes ? args : QStringList{QStringLiteral("--fast")} + args);
        if (process_.waitForReadyRead(5000))
            device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~SimProcess() { stop(); }

    QString device() const { return device_; }
    bool running() const { return process_.state() == QProcess::Running && !device_.isEmpty(); }
    // ends it as an operator would, with SIGTERM; returns its exit code
    int stop() {
        if (process_.state() == QProcess::NotRunning)
            return process_.exitCode();
        process_.terminate();
        process_.waitForFinished(5000);
        return process_.exitCode();
    }
    void kill() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // waits up to `ms` for it to end by itself
    bool waitForExit(int ms) { return process_.state() == QProcess::NotRunning || process_.waitForFinished(ms); }
    int exitCode() const { return process_.exitCode(); }
    // the socket: the chip taken out (the signature then reads FF FF), a new erased one put in;
    // each returns once the board has said so, so that the next command meets the socket as left
    bool takeChipOut() { return socketChange(SIGUSR1, "socket: chip taken out"); }
    bool putChipIn() { return socketChange(SIGUSR2, "socket: a new chip put in"); }
    QString errorOutput() {
        said_ += process_.readAllStandardError();
        return QString::fromLocal8Bit(said_);
    }

private:
    bool socketChange(int signal, const QByteArray& confirmation) {
        said_ += process_.readAllStandardError();
        const qsizetype before = said_.count(confirmation);
        ::kill(pid_t(process_.processId()), signal);
        process_.setReadChannel(QProcess::StandardError);
        QElapsedTimer t;
        t.start();
        while (said_.count(confirmation) == before && t.elapsed() < 5000 && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(50);
            said_ += process_.readAllStandardError();
        }
        process_.setReadChannel(QProcess::StandardOutput);
        return said_.count(confirmation) > before;
    }

    QProcess process_;
    QString device_;
    QByteArray said_;
};
