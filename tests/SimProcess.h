#pragma once

// tarnwick-sim run as a separate process for one test, serving a pseudo-terminal. It programs
// without the chip's own times (--fast) unless `chipTimes` asks for them.
#include "TestSupport.h"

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
    // the socket: the chip taken out (the signature then reads FF FF), a new erased one put in
    void takeChipOut() { ::kill(pid_t(process_.processId()), SIGUSR1); }
    void putChipIn() { ::kill(pid_t(process_.processId()), SIGUSR2); }
    QString errorOutput() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

private:
    QProcess process_;
    QString device_;
};
