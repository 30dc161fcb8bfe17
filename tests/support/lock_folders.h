// SPDX-License-Identifier: MIT
// Private /tmp and /dev/shm for a test program in its own mount namespace,
// as the simulators give the command of --run (sim/line/private_tmp.h says
// why and what stays in sight). Call once inside the private mount
// namespace, before any thread.
#ifndef TESTS_LOCK_FOLDERS_H
#define TESTS_LOCK_FOLDERS_H

#include "private_tmp.h"

inline bool mount_private_lock_folders(const char** reason) {
    simline::PrivateTmp tmp;
    tmp.prepare();
    return tmp.apply(reason) == 0;
}

#endif
