#pragma once

// A production run driven as an operator would: tarnwick-cli's batch as a process, lines to its
// standard input as the test goes, and tarnwick-sim boards whose chips the test can read.
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

constexpr int kSerialAt = 0xF0; // past blink.hex's last byte (0xA5)

inline QString blink() {
    return testsupport::fixture(QStringLiteral("blink.hex"));
}

// The serial number a chip's contents carry at kSerialAt, little-endian, 2 bytes.
inline int serialIn(const QByteArray& chip) {
    return quint8(chip.at(kSerialAt)) | quint8(chip.at(kSerialAt + 1)) << 8;
}

inline QList<QJsonObject> jsonLines(const QByteArray& out) {
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    return objects;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// tarnwick-cli running a batch: lines written to its standard input as the test goes, its
// standard error watched for what it says
class Tool {
public:
    explicit Tool(const QStringList& args, bool rowReports = false) {
        if (rowReports) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TARNWICK_CLI_ROW_REPORTS"), QStringLiteral("1"));
            p_.setProcessEnvironment(env);
        }
        p_.setReadChannel(QProcess::StandardError);
        p_.start(testsupport::binDir() + QStringLiteral("/tarnwick-cli"),
                 QStringList{QStringLiteral("-b"), QStringLiteral("115200")} + args);
    }
    ~Tool() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(5000);
        }
        poll(0);
        testsupport::note(QStringLiteral("tarnwick-cli"), p_.arguments(),
                          p_.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit %1").arg(p_.exitCode())
                                                                  : QStringLiteral("ended by the test"),
                          err_);
    }
    void line() { p_.write("\n"); }
    void endInput() { p_.closeWriteChannel(); }
    void signal(int number) { ::kill(pid_t(p_.processId()), number); }

    // reads what has come; false once the tool has ended and said all
    bool poll(int ms = 100) {
        p_.waitForReadyRead(ms);
        err_ += QString::fromLocal8Bit(p_.readAllStandardError());
        out_ += p_.readAllStandardOutput();
        return p_.state() != QProcess::NotRunning || p_.bytesAvailable() > 0;
    }
    // from here on, waitFor looks only at what comes next
    void mark() { from_ = err_.size(); }
    // waits until standard error holds `text` after the mark
    bool waitFor(const QString& text, int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (err_.indexOf(text, from_) < 0) {
            if (!poll() || t.elapsed() > ms)
                return err_.indexOf(text, from_) >= 0;
        }
        return true;
    }
    int finish() {
        p_.closeWriteChannel();
        p_.waitForFinished(60000);
        poll(0);
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    const QString& err() const { return err_; }
    const QByteArray& out() const { return out_; }

private:
    QProcess p_;
    QString err_;
    qsizetype from_ = 0;
    QByteArray out_;
};

// tarnwick-sim keeping its chip in a file, the chip first holding `contents` (default erased)
struct Board {
    explicit Board(const QStringList& extra = {}, const QByteArray& contents = QByteArray(2048, char(0xFF))) {
        flash = dir.filePath(QStringLiteral("chip.bin"));
        writeFile(flash, contents);
        sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--flash"), flash} + extra);
    }
    QByteArray chip() const { return testsupport::readAll(flash); }
    QString port() const { return sim->device(); }
    QTemporaryDir dir;
    QString flash;
    std::unique_ptr<SimProcess> sim;
};
