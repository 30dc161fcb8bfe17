// SPDX-License-Identifier: MIT
// Reaching a fixed device path (/dev/ttyS0, /dev/cpu/0/msr, a sysfs file)
// without touching the machine's own: a private mount namespace in which a
// file of ours is bound over the path.
//
// Both functions make only async-signal-safe system calls and allocate
// nothing, so a forked child may call them before exec. On -1, *reason (if
// given) names the step that failed and errno holds its error; a caller that
// gets -1 must not go on to open the path, which is then the real one.
#ifndef SIMLINE_FIXED_PATH_H
#define SIMLINE_FIXED_PATH_H

namespace simline {

// For a single-threaded process (the start of a test program's main, or a
// child before exec). As root: a new mount namespace. As an ordinary user: a
// new user namespace as well, mapping the user's uid and gid onto
// themselves (setgroups denied), so no root is needed. Then every mount is
// made private, so nothing bound later shows outside. 0 or -1.
int enter_private_mount_namespace(const char** reason = nullptr);

// Bind-mounts `source` over `target` (both must exist) and checks that the
// target now is the source (same device and inode, and for device files the
// same device number). Refused unless enter_private_mount_namespace()
// succeeded first in this process, so nothing is ever bound in the
// machine's own namespace. 0 or -1.
int bind_over(const char* target, const char* source, const char** reason = nullptr);

// Covers `target` with an empty file of ours, bound on top of what is there
// (made on a small file system of this mount namespace alone, mounted on a
// fresh folder under /tmp just long enough to make the file and bind it).
// The bind keeps that file system alive while it covers the path, and the
// next device can be bound over it; it ends with the namespace, so nothing
// is left in /tmp however the process ends. Opening the path then gives a
// file that is no terminal, as an absent line should. Refused outside a
// private mount namespace, as bind_over() is. 0 or -1.
int cover_over(const char* target, const char** reason = nullptr);

// For a forked child: joins the private mount namespace that another
// process made with enter_private_mount_namespace() (its descriptors
// /proc/PID/ns/user, -1 as root, and /proc/PID/ns/mnt, opened before the
// fork), so that bind_over() binds there. 0 or -1.
int join_private_mount_namespace(int user_ns, int mount_ns, const char** reason = nullptr);

}  // namespace simline

#endif
