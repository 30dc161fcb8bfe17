// SPDX-License-Identifier: MIT
// Connections made as another user: a child process takes the uid and
// groups, connects, and hands the sockets back to the test (SCM_RIGHTS), so
// that the daemon sees that user's credentials while the test drives them.
// Needs root.
#ifndef TESTS_SUPPORT_CONNECT_AS_H
#define TESTS_SUPPORT_CONNECT_AS_H

#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// A Unix socket path, or "127.0.0.1:PORT".
inline int connect_to(const std::string& where) {
    const size_t colon = where.rfind(':');
    if (where[0] != '/' && colon != std::string::npos) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(std::stoi(where.substr(colon + 1))));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        ::close(fd);
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    where.copy(a.sun_path, sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// One byte with room for one descriptor beside it (SCM_RIGHTS).
struct FdMessage {
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    FdMessage() {
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = space;
        m.msg_controllen = sizeof space;
    }
    FdMessage(const FdMessage&) = delete;
};

// `count` connections to `where` as uid/gid with the one supplementary
// group; empty when the child could not make them all.
inline std::vector<int> connect_as(uid_t uid, gid_t gid, const std::string& where, size_t count) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            _exit(1);
        for (size_t i = 0; i < count; ++i) {
            int fd = connect_to(where);
            if (fd < 0)
                _exit(1);
            FdMessage out;
            cmsghdr* h = CMSG_FIRSTHDR(&out.m);
            h->cmsg_level = SOL_SOCKET;
            h->cmsg_type = SCM_RIGHTS;
            h->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(h), &fd, sizeof fd);
            if (::sendmsg(pair[1], &out.m, 0) != 1)
                _exit(1);
            ::close(fd);
        }
        _exit(0);
    }
    ::close(pair[1]);
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
        FdMessage in;
        if (::recvmsg(pair[0], &in.m, MSG_CMSG_CLOEXEC) != 1)
            break;
        cmsghdr* h = CMSG_FIRSTHDR(&in.m);
        if (!h || h->cmsg_type != SCM_RIGHTS)
            break;
        int fd;
        std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
        fds.push_back(fd);
    }
    ::close(pair[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (fds.size() != count || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        for (int fd : fds)
            ::close(fd);
        return {};
    }
    return fds;
}

#endif
