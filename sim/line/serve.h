// SPDX-License-Identifier: MIT
// What every simulator program shares: the line options (--link, --run,
// --at, -v) and the serving loop (ready signal, signals, the --run child and
// the exit status).
#ifndef SIMLINE_SERVE_H
#define SIMLINE_SERVE_H

#include <signal.h>

#include <functional>
#include <string>

#include "line.h"
#include "runner.h"

namespace simline {

struct ProgramOptions {
    std::string link;  // --link PATH
    RunRequest run;       // --run CMD ARGS... and --at PATH
    bool verbose = false;
};

// Takes the shared option at argv[*i] (moving *i past its value): 1 taken,
// 0 not a shared option, -1 incomplete (message on standard error).
// --run takes every argument after it.
int parse_option(int argc, char** argv, int* i, ProgramOptions* o, const char* program);

// Help lines for the shared options and signals, for a program's --help.
extern const char kOptionsHelp[];
extern const char kSignalsHelp[];

// What the serving loop does with the device.
struct Served {
    std::function<std::string()> path;    // printed, and {} for --run
    std::function<void()> unplug;
    std::function<int()> replug;          // 0 or -1
    std::function<void()> reboot;
    std::function<std::string()> error;   // why replug failed
};
Served served(Line& line);

// Blocks the signals serve() takes (SIGINT, SIGTERM, SIGUSR1, SIGUSR2,
// SIGCHLD) in the calling thread; call it before any thread starts, so that
// every thread inherits the mask. *old_mask gets the mask before.
void block_signals(sigset_t* old_mask);

// Prints the device path as the first line of standard output, the ready
// signal: by then the line serves and the link path exists. Then runs the
// --run command, if any, and takes signals until SIGINT or SIGTERM (0) or
// the command's end (its status, 0 when it ended on the SIGTERM passed on
// to it; 127 when it could not be started):
// SIGUSR1 unplugs the device and the next one plugs it in again, SIGUSR2
// reboots the simulated device keeping its line.
int serve(const Served& device, const ProgramOptions& o, const sigset_t& old_mask, const char* program);

}  // namespace simline

#endif
