#include "PtyServer.h"

#include "link/LineBaud.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// the socket's controls: SIGUSR1 takes the chip out, SIGUSR2 puts a new one in
volatile std::sig_atomic_t g_chipOut = 0;
volatile std::sig_atomic_t g_chipIn = 0;
void onChipSignal(int signal) {
    (signal == SIGUSR1 ? g_chipOut : g_chipIn) = 1;
}

// A poll that finds the host's bytes ready returns them without taking a signal that came
// before them; the socket's signals are taken here, so a chip taken out before a command
// arrives is out for that command.
void takePendingChipSignals() {
    sigset_t pending;
    sigpending(&pending);
    for (const int signal : {SIGUSR1, SIGUSR2}) {
        if (!sigismember(&pending, signal))
            continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec now{};
        if (sigtimedwait(&one, nullptr, &now) == signal)
            onChipSignal(signal);
    }
}

qint64 nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

PtyServer::~PtyServer() {
    close();
}

void PtyServer::close() {
    pty_.close();
    hostThere_ = false;
}

bool PtyServer::open(QString& error) {
    // The stop signals are caught from here on, before anyone learns the device's name; they
    // stay blocked outside the poll, so one that comes during a step is seen at the next poll.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction chip {};
    chip.sa_handler = onChipSignal;
    sigaction(SIGUSR1, &chip, nullptr);
    sigaction(SIGUSR2, &chip, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask_);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigdelset(&waitMask_, signal);

    std::string why;
    if (!pty_.open(B9600, why)) {
        error = QString::fromLocal8Bit(why.c_str());
        return false;
    }
    return true;
}

qint32 PtyServer::currentBaud() const {
    if (fixedBaud_ > 0)
        return fixedBaud_;
    // on this side the terminal's settings are those the host set on its side, custom rates included
    const int rate = lineBaud(pty_.fd());
    return rate > 0 ? rate : 9600;
}

void PtyServer::hostOpened(qint64 nowNs) {
    hostThere_ = !pty_.hungUp();
    // What was on its way to an earlier host is lost with its port, as on a USB adapter.
    timeline_.clear();
    adapter_.clear();
    pendingOut_.clear();
    tcflush(pty_.fd(), TCOFLUSH);
    const bool resets = autoReset_ || !openedOnce_;
    openedOnce_ = true;
    if (resets && startup_.reset(nowNs))
        board_.reset();
}

void PtyServer::hostGone() {
    hostThere_ = false;
    timeline_.clear();
    adapter_.clear();
    pendingOut_.clear();
    tcflush(pty_.fd(), TCIOFLUSH);
}

bool PtyServer::readHostBytes(qint64 writtenNs) {
    // the bytes leave the host's adapter at its next frame
    const qint64 nowNs = adapter_.toBoardAt(writtenNs);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pty_.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n <= 0)
            return false; // EIO: the host has closed its side
        QByteArray sketchGets;
        for (ssize_t k = 0; k < n; ++k)
            if (startup_.take(buffer[k], nowNs))
                sketchGets += buffer[k];
        if (!sketchGets.isEmpty()) {
            timeline_.setBaudRate(currentBaud());
            timeline_.hostSent(sketchGets, nowNs);
        }
    }
}

std::optional<qint64> PtyServer::nextEventNs() const {
    std::optional<qint64> next;
    const std::optional<int64_t> packet = adapter_.nextDeliveryNs();
    const std::optional<qint64> fromAdapter = packet ? std::optional<qint64>(*packet) : std::nullopt;
    for (const std::optional<qint64> at : {timeline_.nextEventNs(), startup_.nextEventNs(), fromAdapter})
        if (at && (!next || *at < *next))
            next = at;
    return next;
}

int PtyServer::run() {
    // the line's pace is kept to the microsecond: no timer slack on the poll's timeouts
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    // A sleeping process wakes some tens of microseconds after its timeout; the loop learns
    // that lateness and aims that much earlier, so answers leave on time on average.
    qint64 wakeLead = 0;
    const auto applyChipSignals = [this] {
        // a chip taken out and put in again between two waits is a new chip all the same
        // said on standard error, so that whoever works the socket knows when it has changed
        if (g_chipOut) {
            board_.removeChip();
            std::fputs("socket: chip taken out\n", stderr);
        }
        if (g_chipIn) {
            board_.insertChip();
            std::fputs("socket: a new chip put in\n", stderr);
        }
        g_chipOut = 0;
        g_chipIn = 0;
    };
    while (!g_stop) {
        // An adapter pulled after its last packet has delivered it: the host gets a moment to
        // read the last answer before the device goes, however busy the machine.
        constexpr qint64 kLastAnswerGraceNs = 300'000'000;
        if (vanishing_ && pendingOut_.isEmpty() && !timeline_.nextEventNs() && !adapter_.nextDeliveryNs()) {
            if (drainedNs_ < 0)
                drainedNs_ = nowNs();
            if (!hostThere_ || nowNs() - drainedNs_ >= kLastAnswerGraceNs) {
                vanished_ = true;
                return 0;
            }
        }
        // without a host this side only reports a hang-up: it is left out until the next open
        pollfd fds[2] = {{pty_.watchFd(), POLLIN, 0}, {hostThere_ ? pty_.fd() : -1, POLLIN, 0}};
        if (!pendingOut_.isEmpty())
            fds[1].events |= POLLOUT;
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        qint64 target = -1;
        auto next = hostThere_ ? nextEventNs() : std::nullopt;
        if (drainedNs_ >= 0)
            next = drainedNs_ + kLastAnswerGraceNs;
        if (next) {
            target = *next - wakeLead;
            const qint64 wait = std::max<qint64>(0, target - nowNs());
            timeout.tv_sec = time_t(wait / 1'000'000'000);
            timeout.tv_nsec = long(wait % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        const int ready = ppoll(fds, 2, timeoutPtr, &waitMask_);
        if (ready < 0) {
            if (errno == EINTR) {
                applyChipSignals();
                continue;
            }
            std::perror("ppoll");
            return 1;
        }
        takePendingChipSignals();
        applyChipSignals();
        if (ready == 0 && target >= 0) {
            const qint64 late = nowNs() - target;
            wakeLead = std::clamp<qint64>(wakeLead + (late - wakeLead) / 8, 0, 500'000);
        }
        const qint64 now = nowNs();
        // the open comes before the bytes the host sent after it
        if ((fds[0].revents & POLLIN) && pty_.opened())
            hostOpened(now);
        if (hostThere_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !readHostBytes(now))
            hostGone();
        if (!hostThere_)
            continue;
        // the board's bytes reach the adapter, which hands them on in its packets
        const qint64 due = now + wakeLead;
        for (const char byte : startup_.advance(due) + timeline_.advance(due))
            adapter_.fromBoard(uint8_t(byte), due);
        for (const uint8_t byte : adapter_.toHost(due))
            pendingOut_ += char(byte);
        if (!pendingOut_.isEmpty()) {
            const ssize_t n = ::write(pty_.fd(), pendingOut_.constData(), size_t(pendingOut_.size()));
            if (n > 0)
                pendingOut_.remove(0, qsizetype(n));
        }
    }
    return 0;
}

} // namespace tarnwick
