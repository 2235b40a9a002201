#pragma once

// The board's serial port opened directly, for exchanges that no host command makes: raw
// bytes out, answers in, every wait bounded and over as soon as the answer is complete.
#include "link/LineBaud.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

class RawLine {
public:
    ~RawLine() { close(); }

    bool open(const QString& device, int baud) {
        close();
        fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd_ >= 0 && setBaud(baud);
    }
    // Another rate on the open port, as a host changes it without closing (no reset); any rate,
    // as a serial library sets one without a speed code of its own.
    bool setBaud(int baud) { return tarnwick::setRawLine(fd_, baud); }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void send(const QByteArray& bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                wait(POLLOUT, 10);
        }
    }

    // Bytes until `count` have come (or `end` has, when given), or until `boundMs` have passed.
    QByteArray receive(int count, int boundMs, char end = 0) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < count && !(end && got.endsWith(end)) && clock.elapsed() < boundMs) {
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, size_t(qMin<qsizetype>(sizeof buffer, count - got.size())));
            if (n > 0)
                got.append(buffer, n);
            else
                wait(POLLIN, int(qMax<qint64>(1, boundMs - clock.elapsed())));
        }
        return got;
    }

    // What the host's connect does: "GC" every 200 ms until an answer starts with "+"; returns
    // that answer once complete (its LF, or 500 ms on), or nothing after `boundMs`.
    QByteArray connect(int boundMs = 8000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < boundMs) {
            discard();
            send("GC");
            QByteArray answer = receive(1, 200);
            if (answer.startsWith('+')) {
                // the rest of an identity of up to 80 characters, even at 1200 baud
                answer += receive(80, 1000, '\n');
                return answer;
            }
        }
        return {};
    }

    // Whatever has come in and not been read.
    void discard() {
        char buffer[256];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

private:
    void wait(short events, int ms) {
        pollfd p{fd_, events, 0};
        ::poll(&p, 1, ms);
    }

    int fd_ = -1;
};
