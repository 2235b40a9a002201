#include "PtyPort.h"

#include "link/LineBaud.h"

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace board {

PtyPort::~PtyPort() {
    if (!link_.empty())
        ::unlink(link_.c_str());
}

bool PtyPort::open(const std::string& link, std::string& error) {
    if (!pty_.open(B115200, error))
        return false;
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(pty_.path().c_str(), link.c_str()) != 0) {
            error = "cannot link " + link + ": " + std::strerror(errno);
            return false;
        }
        link_ = link; // the device path stays what the board prints; the link is the user's name for it
    }
    return true;
}

PtyPort::Change PtyPort::poll() {
    // The hang-up first, then the opens: an open clears the hang-up a moment before its inotify
    // event is queued, so an open is counted by its event alone, never by the hang-up's end too.
    const bool hungUp = pty_.hungUp();
    if (pty_.opened()) {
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
    return tarnwick::lineBaud(pty_.fd());
}

tcflag_t PtyPort::inputFlags() const {
    termios t{};
    return tcgetattr(pty_.fd(), &t) == 0 ? t.c_iflag : 0;
}

std::vector<uint8_t> PtyPort::read() {
    std::vector<uint8_t> bytes;
    uint8_t buffer[512];
    for (;;) {
        const ssize_t n = ::read(pty_.fd(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void PtyPort::write(uint8_t byte) {
    if (present_ && ::write(pty_.fd(), &byte, 1) != 1) {
        // a host that does not read loses bytes, as a full USB buffer would
    }
}

void PtyPort::deliver(int64_t nowNs) {
    for (uint8_t byte : adapter_.toHost(nowNs))
        write(byte);
}

} // namespace board
