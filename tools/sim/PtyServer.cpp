#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick {

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}

qint64 nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

qint32 speedOf(speed_t s) {
    switch (s) {
    case B110:
        return 110;
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 9600;
    }
}

} // namespace

PtyServer::~PtyServer() {
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

bool PtyServer::open(QString& error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    path_ = QString::fromLocal8Bit(name);
    // Holding the terminal side open keeps it alive between the host's runs, and raw mode
    // passes every byte unchanged until the host applies its own settings.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ >= 0) {
        termios t{};
        if (tcgetattr(slave_, &t) == 0) {
            cfmakeraw(&t);
            cfsetspeed(&t, B9600);
            tcsetattr(slave_, TCSANOW, &t);
        }
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

qint32 PtyServer::currentBaud() const {
    if (fixedBaud_ > 0)
        return fixedBaud_;
    termios t{};
    if (slave_ >= 0 && tcgetattr(slave_, &t) == 0)
        return speedOf(cfgetospeed(&t));
    return 9600;
}

int PtyServer::run() {
    // the line's pace is kept to the microsecond: no timer slack on the poll's timeouts
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    char buffer[4096];
    QByteArray pendingOut;
    // A sleeping process wakes some tens of microseconds after its timeout; the loop learns
    // that lateness and aims that much earlier, so answers leave on time on average.
    qint64 wakeLead = 0;
    while (!g_stop) {
        pollfd pfd{master_, POLLIN, 0};
        if (!pendingOut.isEmpty())
            pfd.events |= POLLOUT;
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        qint64 target = -1;
        if (const auto next = timeline_.nextEventNs()) {
            target = *next - wakeLead;
            const qint64 wait = std::max<qint64>(0, target - nowNs());
            timeout.tv_sec = time_t(wait / 1'000'000'000);
            timeout.tv_nsec = long(wait % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        const int ready = ppoll(&pfd, 1, timeoutPtr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::perror("ppoll");
            return 1;
        }
        if (ready == 0 && target >= 0) {
            const qint64 late = nowNs() - target;
            wakeLead = std::clamp<qint64>(wakeLead + (late - wakeLead) / 8, 0, 500'000);
        }
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                timeline_.setBaudRate(currentBaud());
                timeline_.hostSent(QByteArray(buffer, int(n)), nowNs());
            }
        }
        pendingOut += timeline_.advance(nowNs() + wakeLead);
        if (!pendingOut.isEmpty()) {
            const ssize_t n = ::write(master_, pendingOut.constData(), size_t(pendingOut.size()));
            if (n > 0)
                pendingOut.remove(0, qsizetype(n));
        }
        // without a host the terminal reports a hang-up; wait for the next one instead of spinning
        if ((pfd.revents & POLLHUP) && !(pfd.revents & POLLIN) && !timeline_.nextEventNs()) {
            timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    return 0;
}

} // namespace tarnwick
