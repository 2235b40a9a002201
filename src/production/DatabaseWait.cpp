#include "production/DatabaseWait.h"

#include "core/Interrupt.h"

#include <sys/socket.h>

namespace tarnwick {

namespace {

// how long a statement may still run once a signal asked the run to stop: enough for a give-back
// to a server that answers, short enough that Ctrl-C ends the run within two seconds
constexpr auto kAfterSignal = std::chrono::milliseconds(1000);
// how often the watcher looks for a signal while a statement runs (only then)
constexpr auto kLook = std::chrono::milliseconds(100);
// a statement that waits this long is said, so that the operator knows what the run waits for

} // namespace

DatabaseWait::DatabaseWait(std::chrono::milliseconds bound, std::function<void()> slow)
    : bound_(bound), slow_(std::move(slow)), thread_([this] { watch(); }) {}

DatabaseWait::~DatabaseWait() {
    {
        std::lock_guard lock(m_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void DatabaseWait::setSocket(int fd) {
    std::lock_guard lock(m_);
    fd_ = fd;
}

void DatabaseWait::begin() {
    {
        std::lock_guard lock(m_);
        armed_ = true;
        told_ = false;
        armedAt_ = std::chrono::steady_clock::now();
    }
    cv_.notify_all();
}

DatabaseWait::Cut DatabaseWait::done() {
    std::lock_guard lock(m_);
    armed_ = false;
    return cut_;
}

QString DatabaseWait::reason() const {
    std::lock_guard lock(m_);
    switch (cut_) {
    case Cut::None:
        return {};
    case Cut::Signal:
        return QStringLiteral("the wait for the database server was ended by a signal");
    case Cut::Bound:
        return QStringLiteral("the database server did not answer within %1 s; the connection is given up")
            .arg(bound_.count() / 1000);
    }
    return {};
}

void DatabaseWait::watch() {
    std::unique_lock lock(m_);
    std::chrono::steady_clock::time_point signalSeen{};
    for (;;) {
        if (quit_)
            return;
        if (!armed_ || fd_ < 0 || cut_ != Cut::None) {
            cv_.wait(lock);
            continue;
        }
        cv_.wait_for(lock, kLook);
        if (!armed_ || quit_)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (interruptSignal() && signalSeen == std::chrono::steady_clock::time_point{})
            signalSeen = now;
        if (!told_ && now - armedAt_ >= kSlow && slow_) {
            told_ = true;
            slow_();
        }
        const bool stopped = interruptSignal() && now - std::max(signalSeen, armedAt_) >= kAfterSignal;
        if (stopped || now - armedAt_ >= bound_) {
            cut_ = stopped ? Cut::Signal : Cut::Bound;
            // the blocked read or write in libpq returns at once; the session is over
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
}

} // namespace tarnwick
