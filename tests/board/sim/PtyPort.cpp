#include "PtyPort.h"

#include "link/TermiosSpeed.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace board {

PtyPort::~PtyPort() {
    if (!link_.empty())
        ::unlink(link_.c_str());
    if (master_ >= 0)
        ::close(master_);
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
    path_ = name;
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(name, link.c_str()) != 0) {
            error = "cannot link " + link + ": " + std::strerror(errno);
            return false;
        }
        link_ = link;
        path_ = link;
    }
    return true;
}

PtyPort::Change PtyPort::poll() {
    pollfd pfd{master_, 0, 0};
    ::poll(&pfd, 1, 0);
    const bool present = !(pfd.revents & POLLHUP);
    if (present == present_)
        return Change::None;
    present_ = present;
    return present ? Change::Opened : Change::Closed;
}

int PtyPort::baud() const {
    termios t{};
    if (tcgetattr(master_, &t) != 0)
        return 0;
    return tarnwick::baudOfTermiosSpeed(cfgetospeed(&t));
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

} // namespace board
