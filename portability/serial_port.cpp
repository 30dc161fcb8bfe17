// SPDX-License-Identifier: MIT
#include "serial_port.h"

#include "rate_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

struct SerialPort::SerialPortImpl {
    int fd = -1;
    bool socket = false;  // a local stream socket rather than a device
    timeval read_timeout{0, 0};
    DeviceName name;      // how the path of the last open_device() named it
    int held = -1;        // a pseudo-terminal set aside (see set_aside)
    int reported = 0;     // the reopening failure last reported, 0: none
};

namespace {

// Longest wait of one write for room on the line.
constexpr int kWriteStallMs = 1000;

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

// Connects to the local stream socket at path (a daemon sharing the device
// behind it): -1 when path is no socket, -2 when the connection fails.
int connect_local(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path)
        return -2;
    std::strcpy(addr.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -2;
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 && errno == EINTR) {
    }
    if (rc != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        ::close(fd);
        return -2;
    }
    return fd;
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

void SerialPort::report(const char* path, int error)
{
    std::fprintf(stderr, "serial port: %s: %s\n", path, std::strerror(error));
}

int SerialPort::open(const char* path, unsigned long baud)
{
    const int rc = open_device(path);
    if (rc == -2 && path != nullptr)
        report(path, errno);
    if (rc != 0)
        return rc;
    // An unsupported rate, or attributes that cannot be applied, leave the
    // port closed: a port whose line settings are unknown is of no use to
    // the caller. A socket has no line settings.
    if (!impl->socket && !apply_rate(baud)) {
        close();
        return -3;
    }
    return 0;
}

int SerialPort::open_device(const char* path)
{
    close();
    if (path == nullptr)
        return -2;

    // A socket is a daemon that owns the device and shares it: the same
    // bytes travel over the connection, with no line settings to apply.
    const int local = connect_local(path);
    if (local == -2)
        return -2;
    if (local >= 0) {
        impl->fd = local;
        impl->socket = true;
        impl->name.remember_socket();
        set_timeout(1, 0);
        return 0;
    }
    int fd;
    const int rc = open_terminal(path, &fd);
    if (rc != 0)
        return rc;
    impl->fd = fd;
    impl->name.remember(path, fd);
    impl->reported = 0;
    return 0;
}

int SerialPort::open_terminal(const char* path, int* fd)
{
    // O_NOCTTY: the device must never become the process's controlling
    // terminal, or a hang-up on the line would signal the whole session.
    // O_NONBLOCK: a read after the wait must never block, even when the
    // pending input was discarded in between (a flush by another process);
    // write() waits for room itself, with a bound.
    // O_CLOEXEC: a program the application starts (a shell, say) must not
    // inherit the device, or it would keep the line (and its lock) open.
    *fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0)
        return -2;
    termios tio;
    if (tcgetattr(*fd, &tio) != 0) {
        ::close(*fd);
        *fd = -1;
        return -3;
    }
    return 0;
}

int SerialPort::reopen(const char* path)
{
    set_aside();
    if (path == nullptr)
        return -2;
    if (impl->name.kind() == DeviceName::socket) {
        // Each connection to the daemon is a line of its own.
        struct stat st;
        const int local = stat(path, &st) != 0 ? -2 : connect_local(path);
        if (local < 0) {
            // Not there (the daemon restarts), no socket now, or refused.
            report_once(path, local == -1 ? ENOTSOCK : errno, nullptr);
            return -2;
        }
        impl->fd = local;
        impl->socket = true;
        impl->reported = 0;
        set_timeout(1, 0);
        return 0;
    }
    int fd;
    const int rc = open_terminal(path, &fd);
    if (rc == -2) {
        report_once(path, errno, nullptr);
        return rc;
    }
    if (rc != 0) {
        report_once(path, ENOTTY, nullptr);
        return rc;
    }
    // Opening a terminal changes nothing on it: it is left as found.
    if (!impl->name.same_device(fd, impl->held)) {
        ::close(fd);
        report_once(path, kOtherDevice,
                    impl->name.kind() == DeviceName::pseudo_terminal
                        ? "the pseudo-terminal went away; its number is another terminal's now, not reopened"
                        : "another device has this name now; not reopened");
        return kOtherDevice;
    }
    close_held();
    impl->fd = fd;
    impl->reported = 0;
    return 0;
}

void SerialPort::report_once(const char* path, int error, const char* reason)
{
    // A device that stays away is tried again and again: say why once.
    if (error == impl->reported)
        return;
    impl->reported = error;
    if (reason)
        std::fprintf(stderr, "serial port: %s: %s\n", path, reason);
    else
        report(path, error);
}

void SerialPort::set_aside()
{
    if (impl->fd >= 0 && !impl->socket && DeviceName::is_pseudo_terminal(impl->fd)) {
        close_held();
        impl->held = impl->fd;
        impl->fd = -1;
        return;
    }
    if (impl->fd >= 0)
        ::close(impl->fd);
    impl->fd = -1;
    impl->socket = false;
}

void SerialPort::close_held()
{
    if (impl->held >= 0)
        ::close(impl->held);
    impl->held = -1;
}

bool SerialPort::apply_rate(unsigned long baud)
{
    termios tio;
    speed_t speed;
    if (!line_rate_speed(baud, &speed) || tcgetattr(impl->fd, &tio) != 0 || !apply_raw(impl->fd, tio, speed))
        return false;
    // One character time at 10 bits per character, at least 1 ms.
    unsigned long ms = 1000 / (baud / 10);
    if (ms == 0)
        ms = 1;
    set_timeout(ms, 0);
    return true;
}

int SerialPort::set_rate(unsigned long baud)
{
    if (impl->socket)
        return 0;
    if (impl->fd < 0 || !apply_rate(baud))
        return -3;
    discard_input();
    return 0;
}

void SerialPort::discard_input()
{
    if (impl->fd >= 0 && !impl->socket)
        tcflush(impl->fd, TCIFLUSH);
}

int SerialPort::lock_exclusive()
{
    if (impl->fd < 0)
        return -3;
    // Each connection to a sharing daemon is a line of its own.
    if (impl->socket)
        return 0;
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
    impl->socket = false;
    close_held();
}

bool SerialPort::is_socket()
{
    return impl->socket;
}

int SerialPort::read(char* buf, int len, unsigned long& count)
{
    const timespec wait{impl->read_timeout.tv_sec, impl->read_timeout.tv_usec * 1000L};
    return wait_and_read(buf, len, count, -1, &wait);
}

int SerialPort::read_or_wake(char* buf, int len, unsigned long& count, int wake_fd,
                             unsigned long wait_ms)
{
    const timespec wait{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000L};
    return wait_and_read(buf, len, count, wake_fd, wait_ms == kNoLimit ? nullptr : &wait);
}

int SerialPort::wait_and_read(char* buf, int len, unsigned long& count, int wake_fd,
                              const timespec* wait)
{
    count = 0;
    if (impl->fd < 0 || len < 0 || (buf == nullptr && len > 0))
        return -5;
    if (len == 0)
        return 0;

    // poll rather than select: the descriptor may lie above FD_SETSIZE. A
    // negative wake descriptor is ignored by poll; no wait means no limit.
    pollfd p[2] = {{impl->fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ppoll(p, 2, wait, nullptr);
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
    // A peer that hung up must fail the write, not raise SIGPIPE.
    while ((n = impl->socket ? ::send(impl->fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL)
                             : ::write(impl->fd, buf, static_cast<size_t>(len))) < 0) {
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
