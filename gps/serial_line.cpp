// SPDX-License-Identifier: MIT
#include "serial_line.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "gps.h"

namespace gps {

namespace {

bool speed_of(unsigned long baud, speed_t* speed) {
    switch (baud) {
    case 4800: *speed = B4800; return true;
    case 9600: *speed = B9600; return true;
    case 38400: *speed = B38400; return true;
    case 115200: *speed = B115200; return true;
    default: return false;
    }
}

}  // namespace

uint32_t SerialLine::open(const char* path) {
    close();
    // O_NOCTTY: the receiver's line never becomes the controlling terminal.
    // O_NONBLOCK: a read after the wait never blocks. O_CLOEXEC: programs
    // the application starts do not inherit the device (nor its lock).
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return GPS_ERR_PORT_OPEN;
    if (!isatty(fd)) {
        ::close(fd);
        return GPS_ERR_PORT_OPEN;
    }
    // One session per device: a second opener, in this process or another,
    // is told at once. The lock goes with the descriptor, so a session that
    // dies leaves none behind.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? GPS_ERR_DEVICE_BUSY : GPS_ERR_PORT_OPEN;
    }
    fd_ = fd;
    return GPS_OK;
}

void SerialLine::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool SerialLine::set_rate(unsigned long baud) {
    termios tio;
    speed_t speed;
    if (fd_ < 0 || !speed_of(baud, &speed) || tcgetattr(fd_, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd_, TCSANOW, &tio) != 0)
        return false;
    tcflush(fd_, TCIFLUSH);
    return true;
}

long SerialLine::wait_read(char* buf, size_t size, int wake_fd, int timeout_ms) {
    if (fd_ < 0)
        return -1;
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, timeout_ms);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (p[1].revents != 0 || p[0].revents == 0)
        return 0;
    if (p[0].revents & POLLNVAL)
        return -1;
    // POLLHUP or POLLERR: the read below tells whether anything is left.
    const ssize_t n = ::read(fd_, buf, size);
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

}  // namespace gps
