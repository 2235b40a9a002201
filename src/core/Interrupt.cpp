#include "core/Interrupt.h"

#include "core/SignalPipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace tarnwick {

namespace {

// A signal handler can only reach a lock-free atomic and a pipe; these are the tool's.
std::atomic<int> received{0};
std::atomic<int> lostBecause{0}; // the errno of the write that lost standard output or error
SignalPipe wake;

void onSignal(int signal) {
    received.store(signal);
    wake.notify(signal);
}

} // namespace

void installInterruptHandlers() {
    wake.open();
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

int interruptSignal() {
    return received.load();
}

int interruptExitStatus() {
    // a closed pipe or descriptor is the reader gone (141); a full disk is a file not written
    const int lost = lostBecause.load();
    if (interruptSignal() == SIGPIPE && lost != EPIPE && lost != EBADF)
        return 3;
    return 128 + interruptSignal();
}

void outputLost() {
    const int why = errno;
    int none = 0;
    if (!received.compare_exchange_strong(none, SIGPIPE))
        return;
    lostBecause.store(why);
    wake.notify(SIGPIPE);
}

int interruptWakeFd() {
    return wake.readFd();
}

void drainInterruptWake() {
    wake.drain();
}

} // namespace tarnwick
