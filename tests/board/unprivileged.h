// SPDX-License-Identifier: MIT
// Giving up root in a child process before it calls the shipped library,
// and checking that the process can no longer raise its I/O privilege.
#ifndef TESTS_BOARD_UNPRIVILEGED_H
#define TESTS_BOARD_UNPRIVILEGED_H

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lock_folders.h"

namespace unprivileged {

constexpr uid_t kNobody = 65534;
constexpr int kCapSysRawio = 17;

inline std::string status_field(const std::string& name)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(name.size() + 1);
    return "";
}

// True when raising the I/O privilege level must fail: no raw-I/O
// capability, or a user namespace of our own (whose capabilities do not
// reach the machine's).
inline bool port_io_impossible()
{
    std::ifstream map("/proc/self/uid_map");
    std::string first, second, length;
    map >> first >> second >> length;
    const bool machine_namespace = first == "0" && second == "0" && length == "4294967295";
    const unsigned long long effective = std::stoull(status_field("CapEff"), nullptr, 16);
    return !machine_namespace || (effective & (1ULL << kCapSysRawio)) == 0;
}

// Gives the process /tmp and /dev/shm of its own, so that the library's
// machine-wide lock names are new to it: names another user's process left
// behind could not be opened by nobody. For a child of a process in a
// private mount namespace.
inline bool own_lock_names()
{
    const char* reason = nullptr;
    return unshare(CLONE_NEWNS) == 0 && mount_private_lock_folders(&reason);
}

// Takes lock names of its own, becomes nobody when root; then true only
// when port I/O is impossible.
inline bool give_up_port_io()
{
    if (!own_lock_names())
        return false;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                           setresuid(kNobody, kNobody, kNobody) != 0))
        return false;
    return geteuid() != 0 && port_io_impossible();
}

}  // namespace unprivileged

#endif
