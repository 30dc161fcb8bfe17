// SPDX-License-Identifier: MIT
// Programs fleet-sim runs to set the machine up (ip, nft): an argument
// vector, never a shell, so no name or value is ever read as a command.
#ifndef FLEET_COMMAND_H
#define FLEET_COMMAND_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace fleet {

// Runs args (args[0] found on PATH) with input on its standard input;
// returns its exit status (127 when it could not run), its standard output
// and error in output.
int run_command(const std::vector<std::string>& args, const std::string& input = "", std::string* output = nullptr);

// Starts args in the background with standard output and error appended to
// log (or /dev/null when empty), in a process group of its own and, given
// netns (a namespace's file, /run/netns/NAME), in that network namespace;
// with own_locks, with a private /tmp and /dev/shm for the platform
// library's machine-wide locks. The pid, -1 on failure.
pid_t spawn(const std::vector<std::string>& args, const std::string& log, const std::string& netns = "",
            bool own_locks = false);

// Ends a spawned program: sig to it, then SIGKILL to its group after
// grace_ms; waits for it.
void end_program(pid_t pid, int sig, int grace_ms);

// A running process's CPU time (user and system) in seconds, and its
// resident memory in KiB; 0 when it is gone.
double process_cpu_seconds(pid_t pid);
long process_rss_kb(pid_t pid);

}  // namespace fleet

#endif
