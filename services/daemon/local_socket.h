// SPDX-License-Identifier: MIT
// The daemons' local endpoints: a listening Unix stream socket open to its
// owner and one group only, and the credentials of the peer on each
// accepted connection (SO_PEERCRED, SO_PEERGROUPS), for operations allowed
// to fewer callers than may connect.
#ifndef SERVICES_COMMON_LOCAL_SOCKET_H
#define SERVICES_COMMON_LOCAL_SOCKET_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace svc {

// The group's id, or -1 when no group has that name.
gid_t group_id(const std::string& name);

struct ListenResult {
    int fd = -1;          // listening, non-blocking, close-on-exec; -1 on failure
    std::string error;    // why it failed
    std::string warning;  // set when the group is missing: the socket is then owner-only
};

// Listens at path, mode 0660, group `group` (0600 and a warning when the
// group does not exist). The parent directory is made (0755) when missing.
// A socket left by a daemon that has gone is replaced; a socket that
// answers (another daemon serves it) and any other kind of file at the
// path are refused, so the daemon never removes what it did not make.
ListenResult listen_local(const std::string& path, const std::string& group, int backlog = 16);

struct Peer {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;  // supplementary groups at connect time
};

// False when the credentials cannot be read (not a Unix socket).
bool peer_of(int fd, Peer& out);

// Root, or a member of one of the groups (as primary or supplementary
// group). A group id of -1 (a group that does not exist) matches nobody.
bool peer_allowed(const Peer& peer, const std::vector<gid_t>& groups);

}  // namespace svc

#endif
