// Pseudo-terminal of the simulated controller (see pty.h).
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace telksim {

int Pty::open() {
    close();
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return -1;
    char name[128];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return -1;
    }
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return -1;
    }
    // Raw mode from the start: no echo, no line editing, no translation, so
    // whatever the host writes before it configures the line arrives as is.
    termios t;
    if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B460800);
        ::cfsetospeed(&t, B460800);
        ::tcsetattr(s, TCSANOW, &t);
    }
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    master_fd = m;
    slave_fd = s;
    slave_name = name;
    return 0;
}

void Pty::close() {
    if (master_fd >= 0)
        ::close(master_fd);
    if (slave_fd >= 0)
        ::close(slave_fd);
    master_fd = slave_fd = -1;
    slave_name.clear();
}

int point_link(const std::string& link, const std::string& target) {
    static std::atomic<unsigned> serial{0};
    std::string temp = link + ".new." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return -1;
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    return 0;
}

void Pty::discard_input() {
    if (slave_fd >= 0)
        tcflush(slave_fd, TCIFLUSH);
}

}  // namespace telksim
