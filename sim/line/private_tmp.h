// SPDX-License-Identifier: MIT
// Private /tmp and /dev/shm for a program in its own mount namespace.
//
// The platform library's one-owner locks have fixed names, as files
// /tmp/.NAME-lock and semaphores under /dev/shm, so a program that reaches
// a simulated controller at the fixed path would otherwise be refused while
// any other program on the machine holds the real controller's lock (and
// would hold it against them). Fresh folders keep the two apart; the
// program's child processes share them. The new /tmp is not empty: the
// folders of the machine's /tmp are bound back into it, because the
// checkout, its build tree and the files beside it may live there (a fresh
// clone often does). Only the files, links and lock paths at the top of
// /tmp are left out, and what the program writes there stays its own.
//
// prepare() lists /tmp beforehand (it allocates); apply() then makes only
// async-signal-safe system calls, for a forked child before exec.
#ifndef SIMLINE_PRIVATE_TMP_H
#define SIMLINE_PRIVATE_TMP_H

#include <string>
#include <vector>

namespace simline {

class PrivateTmp {
public:
    // Lists the folders at the top of the machine's /tmp, other than lock
    // paths, and the working folder to return to.
    void prepare();
    // In a private mount namespace (fixed_path.h): a tmpfs over /dev/shm
    // and over /tmp, the listed folders bound back into the new /tmp (one
    // removed meanwhile is simply not there). 0, or -1 with *reason naming
    // the step (errno its error).
    int apply(const char** reason) const;

private:
    std::vector<std::string> names_;    // NAME, relative to the machine's /tmp
    std::vector<std::string> targets_;  // /tmp/NAME in the new one
    std::string cwd_;                   // "" when it has no name
};

}  // namespace simline

#endif
