// SPDX-License-Identifier: MIT
#include "local_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace svc {

namespace {

// Makes a daemon's listening Unix socket and tells who is connected to it. listen_local() checks
// the address, removes a dead socket, binds with owner-only access, opens the file to the group
// and only then listens; its result carries either a descriptor or an error text. peer_of() fills
// a Peer from a connection, and peer_allowed() judges it against group ids, where -1 is
// group_id()'s mark for no such group.
std::string reason(const char* what, const std::string& path) {
    return path + ": " + what + ": " + std::strerror(errno);
}

bool make_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too: the byte left over is the terminating zero from
    // the memset, so 108 bytes of room take a path of 107.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

// True when a daemon answers on the socket at path.
bool answers(const sockaddr_un& addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return up;
}

void make_parent(const std::string& path) {
    size_t slash = path.rfind('/');
    // Nothing to make for a name in the current directory or directly under the root. Only the
    // last directory is made, and a failure shows up later as bind()'s error.
    if (slash == std::string::npos || slash == 0) return;
    ::mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

gid_t group_id(const std::string& name) {
    if (name.empty()) return static_cast<gid_t>(-1);
    group entry;
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // A name that is not found gives a return of 0 with a null result, so both are tested.
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return static_cast<gid_t>(-1);
    return found->gr_gid;
}

ListenResult listen_local(const std::string& path, const std::string& group, int backlog) {
    ListenResult result;
    sockaddr_un addr;
    if (!make_address(path, addr)) {
        result.error = path + ": not a usable socket path";
        return result;
    }
    make_parent(path);
    struct stat st;
    // lstat() does not follow a symbolic link, so a link at the path is refused as not a socket,
    // even when it points to one.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            result.error = path + ": exists and is not a socket; not replaced";
            return result;
        }
        if (answers(addr)) {
            result.error = path + ": another daemon serves this socket";
            return result;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        result.error = reason("socket", path);
        return result;
    }
    gid_t gid = group_id(group);
    // The socket is made with no access for others from the start; the
    // group's access follows once the group is set.
    mode_t old = ::umask(0177);
    // The mask turns bind()'s 0777 into 0600. It belongs to the whole process, so it is put back
    // at once, before the result is looked at.
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) {
        result.error = reason("bind", path);
        ::close(fd);
        return result;
    }
    // A missing group or a failed chown or chmod is only a warning: the daemon still serves its
    // owner.
    if (gid == static_cast<gid_t>(-1)) {
        result.warning = "group " + (group.empty() ? std::string("(none)") : group) +
                         " does not exist: " + path + " is open to its owner only";
    } else if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(path.c_str(), 0660) != 0) {
        result.warning = reason("cannot give the socket to its group", path) + "; open to its owner only";
    }
    if (::listen(fd, backlog) != 0) {
        // The text is made before close() and unlink(), which may change errno.
        result.error = reason("listen", path);
        ::close(fd);
        ::unlink(path.c_str());
        return result;
    }
    result.fd = fd;
    return result;
}

bool peer_of(int fd, Peer& out) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    out.groups.clear();
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            out.groups = std::move(groups);
            return true;
        }
        // ERANGE means the list did not fit, and size now holds the bytes needed: 400 bytes make
        // room for 101 groups on the next try. Any other error leaves out.groups empty, as cleared
        // above.
        if (errno != ERANGE || groups.size() > 65536) return true;  // primary group only
        groups.resize(size / sizeof(gid_t) + 1);
    }
}

bool peer_allowed(const Peer& peer, const std::vector<gid_t>& groups) {
    if (peer.uid == 0) return true;
    for (gid_t g : groups) {
        // Without this skip a Peer whose gid is still the default -1 would match a group that does
        // not exist.
        if (g == static_cast<gid_t>(-1)) continue;
        if (peer.gid == g) return true;
        if (std::find(peer.groups.begin(), peer.groups.end(), g) != peer.groups.end()) return true;
    }
    return false;
}

}  // namespace svc
