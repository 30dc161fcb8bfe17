// SPDX-License-Identifier: MIT
// The service manager's end of sd_notify for a test: a datagram socket of
// the test's own, to be named in NOTIFY_SOCKET for the daemon it starts.
#ifndef TESTS_SUPPORT_NOTIFY_LISTENER_H
#define TESTS_SUPPORT_NOTIFY_LISTENER_H

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

class NotifyListener {
public:
    explicit NotifyListener(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~NotifyListener() {
        if (fd_ >= 0)
            ::close(fd_);
        ::unlink(path_.c_str());
    }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }
    // The next message, empty after 10 s without one.
    std::string next() {
        char buf[512];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

#endif
