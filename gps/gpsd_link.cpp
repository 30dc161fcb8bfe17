// SPDX-License-Identifier: MIT
#include "gpsd_link.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gps.h"

namespace gps {

namespace {

constexpr char kScheme[] = "gpsd:";
constexpr char kWatch[] = "?WATCH={\"enable\":true,\"nmea\":true}\n";

long now_ms() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

int left_ms(long deadline_ms) {
    const long left = deadline_ms - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool v6_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// (std::to_string would make the library export a table of the standard
// library's, which the interface must not carry.)
std::string decimal(long n) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", n);
    return text;
}

bool parse_port(const std::string& text, std::string* out) {
    if (text.empty() || text.size() > 5)
        return false;
    long port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return false;
    *out = decimal(port);
    return true;
}

// Waits for the socket until the deadline; the poll events, 0 on time-out.
short wait_for(int fd, short events, long deadline_ms) {
    pollfd p = {fd, events, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, left_ms(deadline_ms));
        if (ready > 0)
            return p.revents;
        if (ready == 0 || errno != EINTR)
            return 0;
    }
}

}  // namespace

bool names_gpsd(const char* path) { return std::strncmp(path, kScheme, sizeof kScheme - 1) == 0; }

bool parse_gpsd_address(const char* path, GpsdAddress* out) {
    if (!names_gpsd(path))
        return false;
    std::string rest = path + sizeof kScheme - 1;
    if (rest.empty())
        rest = "//";
    if (rest.compare(0, 2, "//") != 0 || rest.size() > 2 + 255 + 6)
        return false;
    rest.erase(0, 2);
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close == 1)
            return false;
        host = rest.substr(1, close - 1);
        for (char c : host)
            if (!v6_char(c))
                return false;
        rest.erase(0, close + 1);
        if (!rest.empty() && rest[0] != ':')
            return false;
    } else {
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        rest.erase(0, colon == std::string::npos ? rest.size() : colon);
        for (char c : host)
            if (!host_char(c))
                return false;
    }
    if (!rest.empty()) {
        if (!parse_port(rest.substr(1), &port))
            return false;
    } else {
        port = decimal(GPS_GPSD_PORT);
    }
    // gpsd listens on the loopback addresses unless told otherwise.
    out->host = host.empty() ? "localhost" : host;
    out->port = port;
    return true;
}

uint32_t GpsdLink::connect_to(const GpsdAddress& address, long deadline_ms) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0)
        return GPS_ERR_GPSD_UNREACHABLE;
    // Each address the name has, in the resolver's order, until one takes
    // the connection.
    for (addrinfo* a = found; a != nullptr && fd_ < 0 && left_ms(deadline_ms) > 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS && (wait_for(fd, POLLOUT, deadline_ms) & (POLLOUT | POLLERR | POLLHUP))) {
            int error = 0;
            socklen_t len = sizeof error;
            connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        if (connected)
            fd_ = fd;
        else
            ::close(fd);
    }
    freeaddrinfo(found);
    return fd_ >= 0 ? GPS_OK : GPS_ERR_GPSD_UNREACHABLE;
}

uint32_t GpsdLink::await_answer(long deadline_ms) {
    // gpsd answers the request with DEVICES and WATCH (after its VERSION
    // banner); the receiver's sentences may follow in the same read.
    char buf[4096];
    static_assert(sizeof buf <= kEarlyMax, "a read must fit the early sentences");
    while (!reader_.watching()) {
        // A server that never stops sending never lets the wait time out.
        if (left_ms(deadline_ms) == 0)
            return GPS_ERR_GPSD_PROTOCOL;
        const short ready = wait_for(fd_, POLLIN, deadline_ms);
        if (ready == 0)
            return GPS_ERR_GPSD_PROTOCOL;  // a server, but it does not answer as gpsd does
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return GPS_ERR_GPSD_REFUSED;  // closed before answering
        const size_t kept = reader_.filter(buf, static_cast<size_t>(n));
        if (reader_.failure() != GPS_OK)
            return reader_.failure();
        keep_early(buf, kept);
    }
    return GPS_OK;
}

void GpsdLink::keep_early(const char* bytes, size_t count) {
    if (early_length_ + count > kEarlyMax) {
        // The newest sentences tell the receiver's state now; whole lines
        // go, so that no sentence is cut (a line cut by the start of the
        // storage is dropped by the sentence reader).
        const size_t excess = early_length_ + count - kEarlyMax;
        const void* end = excess <= early_length_
                              ? std::memchr(early_ + excess - 1, '\n', early_length_ - (excess - 1))
                              : nullptr;
        const size_t drop = end ? static_cast<const char*>(end) - early_ + 1 : early_length_;
        std::memmove(early_, early_ + drop, early_length_ - drop);
        early_length_ -= drop;
    }
    std::memcpy(early_ + early_length_, bytes, count);
    early_length_ += count;
}

uint32_t GpsdLink::open(const char* path) {
    close();
    GpsdAddress address;
    if (!parse_gpsd_address(path, &address))
        return GPS_ERR_INVALID_PARAMETER;
    const long deadline = now_ms() + GPS_GPSD_TIMEOUT_MS;
    uint32_t rc = connect_to(address, deadline);
    if (rc == GPS_OK) {
        // MSG_NOSIGNAL: a server that has gone already is a status, not a
        // SIGPIPE for the application.
        const ssize_t sent = ::send(fd_, kWatch, sizeof kWatch - 1, MSG_NOSIGNAL);
        rc = sent == static_cast<ssize_t>(sizeof kWatch - 1) ? await_answer(deadline) : GPS_ERR_GPSD_REFUSED;
    }
    if (rc != GPS_OK)
        close();
    return rc;
}

void GpsdLink::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    reader_ = GpsdReader();
    failure_ = GPS_OK;
    early_length_ = 0;
}

int GpsdLink::read_or_wake(char* buf, size_t size, unsigned long& count, int wake_fd) {
    count = 0;
    if (fd_ < 0 || failure_ != GPS_OK)
        return -1;
    if (early_length_ > 0) {
        count = early_length_ < size ? early_length_ : size;
        std::memcpy(buf, early_, count);
        std::memmove(early_, early_ + count, early_length_ - count);
        early_length_ -= count;
        return 0;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(p, 2, -1);
    if (ready < 0 && errno != EINTR)
        failure_ = GPS_ERR_LINE_LOST;
    if (ready < 0 || p[1].revents != 0 || p[0].revents == 0)
        return failure_ == GPS_OK ? 0 : -1;
    const ssize_t n = ::read(fd_, buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n <= 0) {
        failure_ = GPS_ERR_LINE_LOST;  // gpsd closed the connection, or it broke
        return -1;
    }
    count = reader_.filter(buf, static_cast<size_t>(n));
    if (reader_.failure() != GPS_OK) {
        failure_ = GPS_ERR_GPSD_PROTOCOL;
        return -1;
    }
    return 0;
}

}  // namespace gps
