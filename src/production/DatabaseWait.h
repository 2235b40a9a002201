#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick {

// A bound on every wait for a database server that answers over a socket (PostgreSQL): libpq's
// calls block until the server answers, and a stopped server or a cut line answers never. While
// a statement runs, a watcher thread shuts the connection's socket when the bound passes or a
// signal (SIGINT, SIGTERM, SIGHUP) has been pending for a moment; the blocked call then fails at
// once and the connection is given up. A statement that follows a signal still gets that moment,
// so a run that stops can give back its number to a server that answers.
class DatabaseWait {
public:
    enum class Cut { None, Signal, Bound };
    // how long a statement waits before `slow` is said
    static constexpr std::chrono::milliseconds kSlow{2000};

    // `slow`: said once a statement has waited a moment (from the watcher's thread)
    DatabaseWait(std::chrono::milliseconds bound, std::function<void()> slow);
    ~DatabaseWait();
    DatabaseWait(const DatabaseWait&) = delete;
    DatabaseWait& operator=(const DatabaseWait&) = delete;

    // the connection's socket; -1 none (nothing is watched)
    void setSocket(int fd);
    // a statement begins; ends with done(). What cut it, if anything.
    void begin();
    Cut done();
    // why the connection was given up, in words; empty while it works
    QString reason() const;

private:
    void watch();

    const std::chrono::milliseconds bound_;
    const std::function<void()> slow_;
    bool told_ = false;
    mutable std::mutex m_;
    std::condition_variable cv_;
    int fd_ = -1;
    bool armed_ = false, quit_ = false;
    std::chrono::steady_clock::time_point armedAt_;
    Cut cut_ = Cut::None;
    std::thread thread_; // last: it starts once everything above is set
};

} // namespace tarnwick
