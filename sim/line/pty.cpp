// SPDX-License-Identifier: MIT
// Pseudo-terminal of a simulator (see pty.h).
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace simline {

int Pty::open(unsigned baud) {
    close();
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return -1;
    char name[128];
    int flags;
    // Raw mode from the start: no echo, no line editing, no translation, so
    // whatever the host writes before it configures the line arrives as is.
    // A line that cannot be set up so is not offered at all.
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0 ||
        slave.open_device(name) != 0)
        goto fail;
    if (slave.set_rate(baud) != 0) {
        errno = EINVAL;
        goto fail;
    }
    flags = ::fcntl(m, F_GETFL);
    if (flags < 0 || ::fcntl(m, F_SETFL, flags | O_NONBLOCK) != 0)
        goto fail;
    master_fd = m;
    slave_name = name;
    return 0;
fail:
    int saved = errno;
    slave.close();
    ::close(m);
    errno = saved;
    return -1;
}

void Pty::close() {
    if (master_fd >= 0)
        ::close(master_fd);
    slave.close();
    master_fd = -1;
    slave_name.clear();
}

void Pty::discard_unread() { slave.discard_input(); }

}  // namespace simline
