// SPDX-License-Identifier: MIT
// The shared options and serving loop of the simulator programs (see serve.h).
#include "serve.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace simline {

const char kOptionsHelp[] =
    "  --link PATH         keep a symbolic link PATH to the device (re-pointed\n"
    "                      after an unplug and replug); PATH must be absent or\n"
    "                      a link left by a simulator, anything else is refused\n"
    "  --run CMD [ARGS...] run CMD with every argument {} replaced by the device\n"
    "                      path; exit with its status when it ends\n"
    "  --at PATH           with --run: CMD finds the device at the fixed PATH\n"
    "                      (e.g. /dev/ttyS0), bound over it in a private mount\n"
    "                      namespace (root or not); {} is then PATH. CMD is not\n"
    "                      run when the bind cannot be verified. While the\n"
    "                      device is unplugged PATH is an empty file, and the\n"
    "                      device plugged in again is bound there anew\n"
    "  -v                  report what the simulator does on standard error\n";

const char kSignalsHelp[] =
    "The first line of output is the device path; it is printed once the device\n"
    "serves and the --link path exists, so a script may open the device as soon\n"
    "as it has read that line.\n"
    "\n"
    "Signals: SIGINT and SIGTERM end the simulator (exit status 0; with --run,\n"
    "SIGTERM is passed on to CMD, and the status is CMD's, 0 when it ended on\n"
    "that SIGTERM); SIGUSR1 unplugs the device, the next SIGUSR1 plugs it in\n"
    "again; SIGUSR2 reboots the simulated device, which keeps its line.\n";

// Returns 1 when the option was taken, 0 when it is not one of these, and -1 when its value is
// missing, which is already reported. *i is left on the last argument used, so the caller still
// steps past it: with --link at 1 and its path at 2, *i ends at 2.
int parse_option(int argc, char** argv, int* i, ProgramOptions* o, const char* program) {
    std::string a = argv[*i];
    // --run needs a following word too, so after a successful parse an empty run.args means that
    // no --run was given; serve() relies on this.
    bool has_value = *i + 1 < argc;
    if (a == "-v") {
        o->verbose = true;
        return 1;
    }
    if (a != "--link" && a != "--run" && a != "--at")
        return 0;
    if (!has_value) {
        std::fprintf(stderr, "%s: %s wants a value (see --help)\n", program, a.c_str());
        return -1;
    }
    if (a == "--link") {
        o->link = argv[++*i];
    } else if (a == "--at") {
        o->run.bind_over = argv[++*i];
    } else {
        // Everything after --run belongs to the command, even words such as -v, so the simulator's
        // own options must come first. For "sim --run cat {}", args becomes cat and {}, and *i
        // becomes argc, 4.
        o->run.args.assign(argv + *i + 1, argv + argc);
        *i = argc;
    }
    return 1;
}

// The callbacks hold a reference to the line, which must outlive the returned object and its
// copies.
Served served(Line& line) {
    Served s;
    s.path = [&line] { return line.path(); };
    s.unplug = [&line] { line.unplug(); };
    s.replug = [&line] { return line.replug(); };
    s.reboot = [&line] { line.reboot(); };
    s.error = [&line] { return line.error(); };
    return s;
}

// Must run before serve(), which takes these signals with sigwaitinfo: unblocked, SIGTERM or
// SIGUSR1 would end the process by default. Threads started later inherit the mask. The previous
// mask goes to *old_mask, for the command.
void block_signals(sigset_t* old_mask) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD})
        sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, old_mask);
}

namespace {

// The command's fixed path across an unplug (runner.h): covered before the
// device goes, the new device bound there once it is back.
void cover_before_unplug(pid_t child, const std::string& fixed, const char* program) {
    std::string why;
    // Without a running command or a fixed path there is nothing to cover. A failure is only
    // reported; the unplug goes ahead.
    if (child > 0 && !fixed.empty() && cover_for_command(child, fixed, &why) != 0)
        std::fprintf(stderr, "%s: cannot cover %s for the command: %s\n", program, fixed.c_str(), why.c_str());
}

void show_again(pid_t child, const std::string& fixed, const std::string& device, const char* program) {
    std::string why;
    if (child > 0 && !fixed.empty() && rebind_for_command(child, fixed, device, &why) != 0)
        std::fprintf(stderr, "%s: the device is not at %s again: %s\n", program, fixed.c_str(), why.c_str());
}

}  // namespace

// Serves until a signal or the command's end stops it, and returns the exit status. The caller
// must have blocked the signals, with old_mask being the mask from before that.
int serve(const Served& device, const ProgramOptions& o, const sigset_t& old_mask, const char* program) {
    std::string path = device.path();
    std::printf("%s\n", path.c_str());
    // Into a pipe stdout is fully buffered, so without the flush a waiting script would not see
    // the path.
    std::fflush(stdout);

    pid_t child = -1;
    if (!o.run.args.empty()) {
        std::string error;
        // The command gets the old mask; the blocked one would survive exec and leave it deaf to
        // SIGTERM.
        child = run_command(o.run, path, &old_mask, &error);
        if (child < 0) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return 127;
        }
    } else if (!o.run.bind_over.empty()) {
        std::fprintf(stderr, "%s: --at applies to the --run command only\n", program);
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD})
        sigaddset(&signals, s);
    int status = 0;
    bool unplugged = false;
    bool terminated = false;  // the command was sent SIGTERM
    for (;;) {
        // Signals are taken one at a time as ordinary code, so the branches may allocate and
        // print. An error return of -1 matches no branch and the wait starts over.
        int s = sigwaitinfo(&signals, nullptr);
        if (s == SIGUSR1) {
            if (unplugged) {
                // A failed replug leaves unplugged set, so the next SIGUSR1 tries again.
                if (device.replug() == 0) {
                    unplugged = false;
                    show_again(child, o.run.bind_over, device.path(), program);
                    std::fprintf(stderr, "%s: plugged in at %s\n", program, device.path().c_str());
                } else {
                    std::fprintf(stderr, "%s: cannot plug in again: %s\n", program, device.error().c_str());
                }
            } else {
                cover_before_unplug(child, o.run.bind_over, program);
                device.unplug();
                unplugged = true;
                std::fprintf(stderr, "%s: unplugged\n", program);
            }
        } else if (s == SIGUSR2) {
            device.reboot();
            if (o.verbose)
                std::fprintf(stderr, "%s: rebooted\n", program);
        } else if (s == SIGCHLD && child > 0) {
            int w;
            // SIGCHLD also arrives when the command stops, or for the short-lived child that
            // covers or rebinds the path. WNOHANG then returns 0 and serving goes on instead of
            // blocking.
            if (waitpid(child, &w, WNOHANG) == child) {
                // Exit status 3 gives 3 and a SIGKILL gives 137; death by SIGTERM gives 0 if it
                // was passed on here, otherwise 143.
                status = command_status(w, terminated);
                break;
            }
        } else if (s == SIGTERM || (s == SIGINT && child <= 0)) {
            if (child > 0) {
                // Let the command end first; its status is ours.
                kill(child, SIGTERM);
                // The loop goes on until SIGCHLD reports the command's end; a further SIGTERM is
                // passed on again.
                terminated = true;
                continue;
            }
            break;
        }
        // SIGINT with a command running: the terminal sent it to the command
        // as well; its end is awaited.
    }
    return status;
}

}  // namespace simline
