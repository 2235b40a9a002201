#pragma once

namespace tarnwick {

// The self-pipe of a signal handler: the handler writes the signal's number as one byte, and an
// event loop that watches readFd() wakes at once. Both ends are non-blocking: a full pipe already
// holds a wake-up, and a drain never waits.
class SignalPipe {
public:
    // false: no pipe could be made (the handlers then keep only their flags)
    bool open();
    void close();
    bool isOpen() const { return fds_[0] >= 0; }
    // async-signal-safe, and keeps errno as it was
    void notify(int signal) const;
    int readFd() const { return fds_[0]; }
    // reads every byte waiting; the last signal's number, or 0 when none was waiting
    int drain() const;

private:
    int fds_[2] = {-1, -1};
};

} // namespace tarnwick
