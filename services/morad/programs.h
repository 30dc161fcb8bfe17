// SPDX-License-Identifier: MIT
// Programs morad starts: hooks, the shutdown command, the clock setter and
// the synchronisation check. Each runs in a process group of its own (so
// that a time limit kills whatever it started too), with standard input
// from /dev/null, its output on morad's standard error (the journal), no
// signals blocked or ignored, and the environment morad has (without the
// service manager's NOTIFY_SOCKET, WATCHDOG_* and LISTEN_*) plus the given
// variables.
#ifndef MORAD_PROGRAMS_H
#define MORAD_PROGRAMS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace morad {

// The child's pid, or -1 with *error set.
pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    std::string* error);

// Kills the program's whole process group.
void kill_program(pid_t pid);

// Collects the program if it has ended: true with *status (the exit status,
// or 128 + the signal that ended it).
bool program_ended(pid_t pid, int* status);

// Starts the program and waits for it at most limit_seconds (then kills it):
// its status, or -1 with *error set (not started, or killed at the limit).
int run_program(const std::vector<std::string>& argv, double limit_seconds, std::string* error);

// "argv[0] argv[1] ..." for messages.
std::string command_text(const std::vector<std::string>& argv);

}  // namespace morad

#endif
