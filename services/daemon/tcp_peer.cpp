// SPDX-License-Identifier: MIT
#include "tcp_peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace svc {

// Names the user behind a TCP connection. tcp_peer() starts with the peer's address as the name;
// for a loopback peer it asks the kernel, over a sock_diag netlink socket, which uid owns the
// other end, and uses that instead. A lookup that fails leaves the address as the name and the uid
// at -1, with local still true.
bool is_loopback(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

namespace {

std::string host_of(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
    return text;
}

// Port and address of one end in the kernel's form (network order).
void fill_end(const sockaddr_storage& a, __be16* port, __be32* addr) {
    if (a.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        *port = v4->sin_port;
        // Fills one of the four words; the other three stay zero from the caller's initialisation.
        std::memcpy(addr, &v4->sin_addr, 4);
    } else {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        *port = v6->sin6_port;
        std::memcpy(addr, &v6->sin6_addr, 16);
    }
}

// The uid owning the socket whose source is `from` and destination `to`:
// on a loopback connection that is the peer's own socket.
bool owner_of(const sockaddr_storage& from, const sockaddr_storage& to, uid_t* uid) {
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the kernel looks up this one address pair and answers with a single
    // message, so one recv() is enough.
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = uint8_t(from.ss_family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    fill_end(from, &ask.request.id.idiag_sport, ask.request.id.idiag_src);
    fill_end(to, &ask.request.id.idiag_dport, ask.request.id.idiag_dst);
    // No cookie is known for the socket, and this value tells the kernel to match on addresses and
    // ports alone.
    ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    bool found = false;
    if (::send(nl, &ask, sizeof ask, 0) == ssize_t(sizeof ask)) {
        alignas(nlmsghdr) char reply[8192];
        const ssize_t n = ::recv(nl, reply, sizeof reply, 0);
        auto* h = reinterpret_cast<nlmsghdr*>(reply);
        // A socket that is not found comes back as an NLMSG_ERROR message, which the type test
        // turns away; the length tests come before the payload is read.
        if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(h, size_t(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            *uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
            found = true;
        }
    }
    ::close(nl);
    return found;
}

}  // namespace

TcpPeer tcp_peer(int fd, const sockaddr_storage& peer) {
    TcpPeer out;
    out.user = host_of(peer);
    if (!is_loopback(peer))
        return out;
    out.local = true;
    sockaddr_storage mine{};
    socklen_t length = sizeof mine;
    // The peer's address goes first, as the source: the socket wanted is the one at the other end,
    // and the reverse order would find the daemon's own. Both ends must be of one family, since
    // the request names only one.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) == 0 && mine.ss_family == peer.ss_family &&
        owner_of(peer, mine, &out.uid))
        out.user = "uid " + std::to_string(out.uid);
    return out;
}

}  // namespace svc
