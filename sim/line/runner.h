// SPDX-License-Identifier: MIT
// --run CMD ARGS...: the program under test as a child of the simulator.
#ifndef SIMLINE_RUNNER_H
#define SIMLINE_RUNNER_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace simline {

struct RunRequest {
    std::vector<std::string> args;  // command and arguments; every "{}" becomes the device path
    // When set, the child enters a private mount namespace and the device is
    // bound over this fixed path before exec (root or not); "{}" then names
    // the fixed path. The command is not run when the bind cannot be
    // verified, so it never opens the machine's own device there.
    std::string bind_over;
    // Further devices at fixed paths, bound in the same namespace (box-sim:
    // one per controller). A fixed path that the machine lacks is made in a
    // private copy of /dev (device_dir.h).
    struct FixedDevice {
        std::string path;
        std::string device;
    };
    std::vector<FixedDevice> also_bind;
    // With fixed paths: the command gets a /tmp and /dev/shm of its own
    // (private_tmp.h), so the platform library's one-owner locks it takes
    // are apart from the machine's.
    bool private_tmp = false;
};

// Starts the command for `device` with the signal mask `mask` (null: the
// caller's). Everything is prepared before the fork; between fork and exec
// the child makes only async-signal-safe calls. Returns the child's pid once
// it has exec'd, or -1 with *error saying why (fork failed, command not
// found, namespace or bind refused; a failed child has been reaped).
pid_t run_command(const RunRequest& request, const std::string& device, const sigset_t* mask, std::string* error);

// The simulator's exit status for the command's wait status: the command's
// exit status, or 128 + the signal that ended it, except 0 when that was the
// SIGTERM the simulator sent it (`sent_sigterm`): the end it asked for.
int command_status(int wait_status, bool sent_sigterm);

// A device of a command that run_command() started with fixed paths, kept
// at its path across an unplug and a replug. Before the device goes away,
// cover_for_command() covers its path in the command's namespace with an
// empty file (path_cover.h says why); once it is plugged in again, as a new
// pseudo-terminal, rebind_for_command() binds that over the cover, where
// the command then finds it. The path never shows the machine's own device.
// 0, or -1 with *error saying why.
int cover_for_command(pid_t pid, const std::string& path, std::string* error);
int rebind_for_command(pid_t pid, const std::string& path, const std::string& device, std::string* error);

}  // namespace simline

#endif
