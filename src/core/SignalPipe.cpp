/*
 * Opens, closes, writes and empties the signal self-pipe. Both descriptors are reset to -1
 * whenever no pipe is held, because notify and drain test that value before touching either end.
 */
#include "core/SignalPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

bool SignalPipe::open() {
    if (isOpen())
        return true;
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0)
        return true;
    fds_[0] = fds_[1] = -1;
    return false;
}

void SignalPipe::close() {
    if (!isOpen())
        return;
    ::close(fds_[0]);
    ::close(fds_[1]);
    fds_[0] = fds_[1] = -1;
}

void SignalPipe::notify(int signal) const {
    if (fds_[1] < 0)
        return;
    const int savedErrno = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(fds_[1], &number, 1);
    errno = savedErrno;
}

int SignalPipe::drain() const {
    int last = 0;
    char bytes[16];
    ssize_t n;
    while (fds_[0] >= 0 && (n = ::read(fds_[0], bytes, sizeof bytes)) > 0)
        last = bytes[n - 1];
    return last;
}

} // namespace tarnwick
