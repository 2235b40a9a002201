#include "PtyPort.h"

#include "link/LineBaud.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace board {

PtyPort::~PtyPort() {
    if (!link_.empty())
        ::unlink(link_.c_str());
    if (master_ >= 0)
        ::close(master_);
    if (watch_ >= 0)
        ::close(watch_);
}

bool PtyPort::open(const std::string& link, std::string& error) {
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
    termios t{};
    if (tcgetattr(master_, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, B115200);
        tcsetattr(master_, TCSANOW, &t);
    }
    // Until the terminal side has been opened once the master reports no hang-up; one open
    // and close puts it in the state it returns to after every host.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0)
        ::close(slave);
    // Every open of the terminal side, queued by inotify: a host that closes and opens again at
    // once, before the hang-up was ever seen, still resets the board.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || inotify_add_watch(watch_, name, IN_OPEN) < 0) {
        error = std::string("cannot watch ") + name + ": " + std::strerror(errno);
        return false;
    }
    path_ = name;
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(name, link.c_str()) != 0) {
            error = "cannot link " + link + ": " + std::strerror(errno);
            return false;
        }
        link_ = link; // the device path stays what the board prints; the link is the user's name for it
    }
    return true;
}

bool PtyPort::opened() {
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

PtyPort::Change PtyPort::poll() {
    // The hang-up first, then the opens: an open clears the hang-up a moment before its inotify
    // event is queued, so an open is counted by its event alone, never by the hang-up's end too.
    pollfd pfd{master_, 0, 0};
    ::poll(&pfd, 1, 0);
    const bool hungUp = pfd.revents & POLLHUP;
    if (opened()) {
        // (a host that has already closed again shows up as gone at the next look)
        present_ = true;
        return Change::Opened;
    }
    if (!present_ || !hungUp)
        return Change::None;
    present_ = false;
    return Change::Closed;
}

int PtyPort::baud() const {
    return tarnwick::lineBaud(master_);
}

tcflag_t PtyPort::inputFlags() const {
    termios t{};
    return tcgetattr(master_, &t) == 0 ? t.c_iflag : 0;
}

std::vector<uint8_t> PtyPort::read() {
    std::vector<uint8_t> bytes;
    uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void PtyPort::write(uint8_t byte) {
    if (present_ && ::write(master_, &byte, 1) != 1) {
        // a host that does not read loses bytes, as a full USB buffer would
    }
}

void PtyPort::deliver(int64_t nowNs) {
    for (uint8_t byte : adapter_.toHost(nowNs))
        write(byte);
}

} // namespace board
