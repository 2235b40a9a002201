#pragma once

// A serial line with one fault on it, between a host and the virtual board: a pseudo-terminal
// of its own for the host, and the board's port held open on the other side (so the board is
// reset once, when the relay opens it, and never by a host: a board without auto-reset). The
// host's rate is carried over to the board's side as the host changes it. The fault hits one
// byte, counted from a marker, and what follows it:
// - "glitch": a byte that the line made out of nothing (FF) goes before it, as an 8 us glitch
//   framed by the UART does;
// - "lose": the byte never arrives;
// - "stall": it and everything after it is held for a while, then goes on at once, as from an
//   adapter or a host that stopped for that long.
#include "link/LineBaud.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

class FaultRelay {
public:
    enum class Kind { None, Glitch, Lose, Stall };
    enum class Way { ToBoard, ToHost };
    struct Fault {
        Kind kind = Kind::None;
        Way way = Way::ToBoard;
        // ToBoard: the byte `at` after the host's first "#" (a framed row) counts from 0; ToHost:
        // the byte `at` that the board sends while the host's rate is `fastRate` or more
        int at = 0;
        std::chrono::milliseconds stall{0};
        int fastRate = 1'000'000;
    };

    explicit FaultRelay(const QString& boardDevice) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        device_ = QString::fromLocal8Bit(ptsname(master_));
        // until its terminal side has been opened once, the master reports no hang-up
        const int slave = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave >= 0)
            ::close(slave);
        board_ = ::open(boardDevice.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (board_ < 0 || !tarnwick::setRawLine(board_, baud_))
            return;
        thread_ = std::thread([this] { run(); });
    }
    ~FaultRelay() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (board_ >= 0)
            ::close(board_);
        if (master_ >= 0)
            ::close(master_);
    }

    // The port a host opens.
    QString device() const { return device_; }
    bool running() const { return thread_.joinable(); }

    void setFault(const Fault& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = f;
        counted_ = 0;
        marked_ = false;
        hit_ = false;
    }
    // Whether the fault has hit, and the stall (if any) is over.
    bool done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fault_.kind == Kind::None || (hit_ && held_.isEmpty());
    }

private:
    using Clock = std::chrono::steady_clock;

    // One byte from the host: what goes on to the board now (held bytes wait in held_).
    QByteArray fromHost(char c) {
        if (fault_.way != Way::ToBoard || fault_.kind == Kind::None)
            return QByteArray(1, c);
        if (!held_.isEmpty()) {
            held_.append(c);
            return {};
        }
        marked_ = marked_ || c == '#';
        if (!marked_ || hit_ || counted_++ != fault_.at)
            return QByteArray(1, c);
        hit_ = true;
        switch (fault_.kind) {
        case Kind::Glitch:
            return QByteArray(1, char(0xFF)) + c;
        case Kind::Lose:
            return {};
        case Kind::Stall:
            held_.append(c);
            releaseAt_ = Clock::now() + fault_.stall;
            return {};
        case Kind::None:
            break;
        }
        return QByteArray(1, c);
    }

    QByteArray fromBoard(char c) {
        if (fault_.way != Way::ToHost || fault_.kind == Kind::None || hit_ || baud_ < fault_.fastRate ||
            counted_++ != fault_.at)
            return QByteArray(1, c);
        hit_ = true;
        return fault_.kind == Kind::Lose     ? QByteArray()
               : fault_.kind == Kind::Glitch ? QByteArray(1, char(0xFF)) + c
                                             : QByteArray(1, c);
    }

    static void writeAll(int fd, const QByteArray& bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 100) <= 0)
                    return; // nobody reads: the bytes are lost, as in a full adapter
            }
        }
    }

    void run() {
        char buffer[512];
        while (!stop_) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {board_, POLLIN, 0}};
            // a host that has closed its side shows as a hang-up until the next one opens it
            const bool hostGone = [&] {
                pollfd p{master_, 0, 0};
                return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
            }();
            ::poll(hostGone ? fds + 1 : fds, hostGone ? 1 : 2, 2);
            std::lock_guard<std::mutex> lock(mutex_);
            if (const int rate = tarnwick::lineBaud(master_); !hostGone && rate > 0 && rate != baud_) {
                baud_ = rate;
                tarnwick::setRawLine(board_, baud_);
            }
            if (!held_.isEmpty() && Clock::now() >= releaseAt_) {
                writeAll(board_, held_);
                held_.clear();
            }
            QByteArray toBoard, toHost;
            for (ssize_t n; !hostGone && (n = ::read(master_, buffer, sizeof buffer)) > 0;)
                for (ssize_t i = 0; i < n; ++i)
                    toBoard += fromHost(buffer[i]);
            for (ssize_t n; (n = ::read(board_, buffer, sizeof buffer)) > 0;)
                for (ssize_t i = 0; i < n; ++i)
                    toHost += fromBoard(buffer[i]);
            writeAll(board_, toBoard);
            if (!hostGone)
                writeAll(master_, toHost);
        }
    }

    int master_ = -1;
    int board_ = -1;
    int baud_ = 115200;
    QString device_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Fault fault_;
    int counted_ = 0;
    bool marked_ = false;
    bool hit_ = false;
    QByteArray held_;
    Clock::time_point releaseAt_;
};
