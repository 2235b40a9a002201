#include "sim/PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick {

bool PseudoTerminal::open(speed_t speed, std::string& error) {
    close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        error = std::strerror(errno);
        return false;
    }
    path_ = name;
    // both sides share one set of settings, kept while this side stays open
    termios t{};
    if (tcgetattr(master_, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, speed);
        tcsetattr(master_, TCSANOW, &t);
    }
    // Until the terminal side has been opened once this side reports no hang-up; one open and
    // close puts it in the state it returns to after every host.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::close(slave);
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || inotify_add_watch(watch_, name, IN_OPEN) < 0) {
        error = "cannot watch " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void PseudoTerminal::close() {
    if (watch_ >= 0)
        ::close(watch_);
    if (master_ >= 0)
        ::close(master_);
    watch_ = master_ = -1;
}

bool PseudoTerminal::hungUp() const {
    pollfd pfd{master_, 0, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP);
}

bool PseudoTerminal::opened() {
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(watch_, buffer, sizeof buffer);
        if (n <= 0)
            return any;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            any = any || (event->mask & IN_OPEN);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace tarnwick
