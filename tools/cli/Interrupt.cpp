#include "Interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// A signal handler can only reach a lock-free atomic and a pipe; these are the tool's.
std::atomic<int> received{0};
int wakePipe[2] = {-1, -1};

void onSignal(int signal) {
    const int savedErrno = errno;
    received.store(signal);
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &number, 1);
    errno = savedErrno;
}

} // namespace

void installInterruptHandlers() {
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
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
    return 128 + interruptSignal();
}

void outputLost() {
    int none = 0;
    if (!received.compare_exchange_strong(none, SIGPIPE))
        return;
    const char number = char(SIGPIPE);
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &number, 1);
}

int interruptWakeFd() {
    return wakePipe[0];
}

} // namespace tarnwick::cli
