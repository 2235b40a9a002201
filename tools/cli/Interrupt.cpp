#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace tarnwick::cli {

namespace {

// A signal handler can only reach a lock-free atomic; this is the one such value of the tool.
std::atomic<int> received{0};

void onSignal(int signal) {
    received.store(signal);
}

} // namespace

void installInterruptHandlers() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() {
    return received.load();
}

} // namespace tarnwick::cli
