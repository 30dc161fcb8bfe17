// SPDX-License-Identifier: MIT
#include "serial_port.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

struct SerialPort::SerialPortImpl {
    int fd = -1;
    timeval read_timeout{0, 0};
};

namespace {

// Longest wait of one write for room on the line.
constexpr int kWriteStallMs = 1000;

struct RateEntry {
    unsigned long baud;
    speed_t speed;
};

// 1200 baud and rates below 300 are deliberately absent.
constexpr RateEntry rate_table[] = {
    {300, B300},       {600, B600},       {1800, B1800},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

bool lookup_speed(unsigned long baud, speed_t& speed)
{
    for (const RateEntry& e : rate_table) {
        if (e.baud == baud) {
            speed = e.speed;
            return true;
        }
    }
    return false;
}

// Raw 8N1 at the given speed, applied at once. The line ignores modem
// control and keeps its receiver on, so the port works on lines without
// carrier detect.
bool apply_raw(int fd, termios tio, speed_t speed)
{
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

SerialPort::SerialPort() : impl(new SerialPortImpl)
{
}

SerialPort::~SerialPort()
{
    close();
    delete impl;
}

bool SerialPort::is_open()
{
    return impl->fd >= 0;
}

int SerialPort::open(const char* path, unsigned long baud)
{
    close();
    if (path == nullptr)
        return -2;

    // O_NOCTTY: the device must never become the process's controlling
    // terminal, or a hang-up on the line would signal the whole session.
    // O_NONBLOCK: a read after the wait must never block, even when the
    // pending input was discarded in between (a flush by another process);
    // write() waits for room itself, with a bound.
    // O_CLOEXEC: a program the application starts (a shell, say) must not
    // inherit the device, or it would keep the line (and its lock) open.
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("serial port");
        return -2;
    }

    // Attributes that cannot be read or applied, or an unsupported rate,
    // leave the port closed: a port whose line settings are unknown is of
    // no use to the caller.
    termios tio;
    speed_t speed;
    if (tcgetattr(fd, &tio) != 0 || !lookup_speed(baud, speed) || !apply_raw(fd, tio, speed)) {
        ::close(fd);
        return -3;
    }
    impl->fd = fd;

    // One character time at 10 bits per character, at least 1 ms.
    unsigned long ms = 1000 / (baud / 10);
    if (ms == 0)
        ms = 1;
    set_timeout(ms, 0);
    return 0;
}

int SerialPort::lock_exclusive()
{
    if (impl->fd < 0)
        return -3;
    while (flock(impl->fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? -4 : -3;
    }
    return 0;
}

void SerialPort::close()
{
    if (impl->fd >= 0)
        ::close(impl->fd);
    impl->fd = -1;
}

int SerialPort::read(char* buf, int len, unsigned long& count)
{
    const timespec wait{impl->read_timeout.tv_sec, impl->read_timeout.tv_usec * 1000L};
    return wait_and_read(buf, len, count, -1, wait);
}

int SerialPort::read_or_wake(char* buf, int len, unsigned long& count, int wake_fd,
                             unsigned long wait_ms)
{
    const timespec wait{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
    return wait_and_read(buf, len, count, wake_fd, wait);
}

int SerialPort::wait_and_read(char* buf, int len, unsigned long& count, int wake_fd,
                              const timespec& wait)
{
    count = 0;
    if (impl->fd < 0 || len < 0 || (buf == nullptr && len > 0))
        return -5;
    if (len == 0)
        return 0;

    // poll rather than select: the descriptor may lie above FD_SETSIZE. A
    // negative wake descriptor is ignored by poll.
    pollfd p[2] = {{impl->fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ppoll(p, 2, &wait, nullptr);
    if (ready < 0)
        return errno == EINTR ? 0 : -5;  // a signal counts as an empty wait
    if (p[0].revents == 0)
        return 0;  // time-out, or only the wake descriptor is readable
    if (p[0].revents & POLLNVAL)
        return -5;

    return read_ready(buf, len, count);
}

int SerialPort::read_now(char* buf, int len, unsigned long& count)
{
    count = 0;
    if (impl->fd < 0 || len < 0 || (buf == nullptr && len > 0))
        return -5;
    if (len == 0)
        return 0;
    return read_ready(buf, len, count);
}

int SerialPort::read_ready(char* buf, int len, unsigned long& count)
{
    const ssize_t n = ::read(impl->fd, buf, static_cast<size_t>(len));
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;  // interrupted, or nothing there (any more)
    if (n <= 0)
        return -5;
    count = static_cast<unsigned long>(n);
    return 0;
}

int SerialPort::write(char* buf, int len, unsigned long& count)
{
    count = 0;
    if (impl->fd < 0 || len < 0 || (buf == nullptr && len > 0))
        return -6;
    ssize_t n;
    while ((n = ::write(impl->fd, buf, static_cast<size_t>(len))) < 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -6;
        // The line takes nothing at the moment: wait for room, but not for
        // ever, so that a stalled line cannot hold its owner's thread. When
        // the wait runs out nothing has been written (count 0).
        pollfd p{impl->fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kWriteStallMs);
        if (ready == 0)
            return 0;
        if ((ready < 0 && errno != EINTR) || (p.revents & (POLLERR | POLLNVAL)))
            return -6;
    }
    count = static_cast<unsigned long>(n);
    return 0;
}

int SerialPort::purge()
{
    return impl->fd >= 0 ? 1 : 0;
}

int SerialPort::set_timeout(unsigned long read_ms, unsigned int /*write_ms*/)
{
    impl->read_timeout.tv_sec = static_cast<time_t>(read_ms / 1000);
    impl->read_timeout.tv_usec = static_cast<suseconds_t>((read_ms % 1000) * 1000);
    return 0;
}

int SerialPort::read_cts(bool& cts)
{
    if (impl->fd < 0)
        return -6;
    int bits = 0;
    cts = ioctl(impl->fd, TIOCMGET, &bits) == 0 && (bits & TIOCM_CTS) != 0;
    return 0;
}
