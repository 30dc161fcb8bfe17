// SPDX-License-Identifier: MIT
// Who is at the other end of an accepted TCP connection, for the limits per
// user: a peer on this machine (a loopback address) is the uid that owns
// its socket, asked of the kernel's socket diagnostics; a remote peer is
// its address, since nothing on this machine can say more.
#ifndef SERVICES_COMMON_TCP_PEER_H
#define SERVICES_COMMON_TCP_PEER_H

#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace svc {

struct TcpPeer {
    std::string user;  // "uid N", or the remote address
    bool local = false;
    uid_t uid = uid_t(-1);  // set when local and found
};

// An IPv4 or IPv6 loopback address (an IPv4 one mapped into IPv6 too).
bool is_loopback(const sockaddr_storage& address);

// fd is the accepted connection, peer its address as accept() gave it.
TcpPeer tcp_peer(int fd, const sockaddr_storage& peer);

}  // namespace svc

#endif
