/*
 * Checks descriptors 0, 1 and 2 in turn and gives each closed one (fcntl fails) to /dev/null,
 * moving it with dup2 when open returns another number.
 */
#include "cli/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::cli {

void claimStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            continue;
        const int taken = ::open("/dev/null", O_RDONLY);
        if (taken >= 0 && taken != fd) {
            ::dup2(taken, fd);
            ::close(taken);
        }
    }
}

} // namespace tarnwick::cli
