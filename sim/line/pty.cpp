// SPDX-License-Identifier: MIT
// Pseudo-terminal of a simulator (see pty.h).
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace simline {

speed_t termios_speed(unsigned baud) {
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

int Pty::open(unsigned baud) {
    close();
    speed_t speed = termios_speed(baud);
    if (speed == B0) {
        errno = EINVAL;
        return -1;
    }
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return -1;
    char name[128];
    int s = -1;
    termios t;
    int flags;
    // Raw mode from the start: no echo, no line editing, no translation, so
    // whatever the host writes before it configures the line arrives as is.
    // A line that cannot be set up so is not offered at all.
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0 ||
        (s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 || ::tcgetattr(s, &t) != 0)
        goto fail;
    ::cfmakeraw(&t);
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 || ::tcsetattr(s, TCSANOW, &t) != 0)
        goto fail;
    flags = ::fcntl(m, F_GETFL);
    if (flags < 0 || ::fcntl(m, F_SETFL, flags | O_NONBLOCK) != 0)
        goto fail;
    master_fd = m;
    slave_fd = s;
    slave_name = name;
    return 0;
fail:
    int saved = errno;
    if (s >= 0)
        ::close(s);
    ::close(m);
    errno = saved;
    return -1;
}

void Pty::close() {
    if (master_fd >= 0)
        ::close(master_fd);
    if (slave_fd >= 0)
        ::close(slave_fd);
    master_fd = slave_fd = -1;
    slave_name.clear();
}

void Pty::discard_unread() {
    if (slave_fd >= 0)
        ::tcflush(slave_fd, TCIFLUSH);
}

}  // namespace simline
