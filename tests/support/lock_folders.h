// SPDX-License-Identifier: MIT
// Private /tmp and /dev/shm for a program in its own mount namespace.
//
// The platform-control library's process-wide locks have fixed names, as
// files under /tmp and semaphores under /dev/shm. Fresh folders keep them
// apart from every other program on the machine using the library meanwhile
// (and from what an earlier run left); the program's child processes share
// them. Call once inside the private mount namespace, before any thread.
#ifndef TESTS_LOCK_FOLDERS_H
#define TESTS_LOCK_FOLDERS_H

#include <sys/mount.h>

inline bool mount_private_lock_folders(const char** reason) {
    for (const char* folder : {"/tmp", "/dev/shm"}) {
        if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
            *reason = "cannot mount a private tmpfs over /tmp or /dev/shm";
            return false;
        }
    }
    return true;
}

#endif
