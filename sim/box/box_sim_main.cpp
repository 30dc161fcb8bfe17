// SPDX-License-Identifier: MIT
// box-sim: the whole box on pseudo-terminals, driven through a scenario's
// trip by one clock; with --run, a program that finds the devices at the
// box's own paths.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "box.h"
#include "runner.h"
#include "serve.h"

namespace {

// Parses the command line, reads the scenario, starts the box and steps it along a clock until the
// trip ends, a signal stops it or the command given with --run exits. main sets things up in a
// fixed order: the event stream goes into the settings and the signals are blocked before the Box
// is built. run_trip waits for the next step's due time and for signals in one call, so it needs
// no signal handler. Child keeps the command's pid and status, and both the trip loop and the
// plugging callback go by that pid.
const char kUsage[] =
    "usage: box-sim SCENARIO [--speed X] [--seed N] [-q | --events FILE]\n"
    "               [--grace S] [--run CMD [ARGS...]]\n"
    "\n"
    "The whole box on pseudo-terminals: the vehicle-bus controller, the system\n"
    "controller and the GPS receiver, driven through the trip of SCENARIO (a\n"
    "TOML file, see sim/scenarios/) by one clock.\n"
    "\n"
    "  --speed X           run the trip X times as fast (default 1)\n"
    "  --seed N            seed of everything random (garbage bytes, satellite\n"
    "                      noise): the same seed gives the same run (default 1)\n"
    "  -q                  print no events\n"
    "  --events FILE       append the events to FILE (- for standard error)\n"
    "  --grace S           seconds CMD has to end after the SIGTERM at the trip's\n"
    "                      end before it is killed (default 5)\n"
    "  --run CMD [ARGS...] run CMD in a private mount namespace in which the box's\n"
    "                      paths are the simulated devices: /dev/ttyA0 the\n"
    "                      vehicle-bus controller, /dev/ttyS0 the system\n"
    "                      controller, /dev/ttyS2 the receiver (the defaults of\n"
    "                      the samples and the platform library's own path),\n"
    "                      with a /tmp and /dev/shm of its own as under\n"
    "                      mora-sim --run; exit with CMD's status\n"
    "  --help              this text\n"
    "\n"
    "Without --run, the three device paths are printed, one a line, in that\n"
    "order, once the devices serve. Each scenario event is printed on standard\n"
    "error as it happens, except with --run when standard error is a terminal\n"
    "(the one CMD draws on): then only --events writes them. box-sim ends when\n"
    "the trip or CMD ends (CMD gets SIGTERM at the trip's end); SIGINT and\n"
    "SIGTERM end it early. It exits with CMD's status, 0 when CMD ended on the\n"
    "SIGTERM box-sim sent it.\n";

// Filled by parse_options, except box.events, which main sets from quiet and events once the
// scenario has been read. An empty run means that no command was given.
struct Options {
    std::string scenario;
    boxsim::BoxSettings box;
    std::vector<std::string> run;
    bool quiet = false;
    std::string events;  // --events FILE ("-": standard error)
    double grace_s = 5;  // after the trip's end, before SIGKILL
};

// Takes the whole text or nothing: "5" and "0.5" pass, while "", "5x" and "1e999" fail. *out is
// written in either case, so callers test the result before they use the value.
bool number(const char* text, double* out) {
    char* end;
    // strtod reports overflow through errno and does not reset it on success, so an older error
    // would be taken for this one.
    errno = 0;
    *out = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

// 0: go on; 1: --help; -1: bad command line.
int parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value matches none of the branches asking for one and ends in
        // the last branch, which reports it as incomplete.
        const bool has_value = i + 1 < argc;
        double v;
        if (a == "--help" || a == "-h") {
            return 1;
        } else if (a == "-q") {
            o->quiet = true;
        } else if (a == "--events" && has_value) {
            o->events = argv[++i];
        } else if (a == "--speed" && has_value) {
            // The range is written as a negated "inside" test so that "nan", which strtod accepts,
            // is refused: every comparison with NaN is false.
            if (!number(argv[++i], &v) || !(v > 0 && v <= 1000)) {
                std::fprintf(stderr, "box-sim: --speed wants a number above 0 up to 1000, got '%s'\n", argv[i]);
                return -1;
            }
            o->box.speed = v;
        } else if (a == "--seed" && has_value) {
            // A fraction is found by the round trip through uint32_t: 1.5 becomes 1 and differs, 7
            // stays 7. The range is tested first because converting a value outside uint32_t is
            // undefined.
            if (!number(argv[++i], &v) || v < 0 || v > 4294967295.0 || v != double(uint32_t(v))) {
                std::fprintf(stderr, "box-sim: --seed wants a whole number from 0 to 4294967295, got '%s'\n",
                             argv[i]);
                return -1;
            }
            o->box.seed = uint32_t(v);
        } else if (a == "--grace" && has_value) {
            if (!number(argv[++i], &v) || !(v >= 0 && v <= 3600)) {
                std::fprintf(stderr, "box-sim: --grace wants seconds from 0 to 3600, got '%s'\n", argv[i]);
                return -1;
            }
            o->grace_s = v;
        } else if (a == "--run" && has_value) {
            // Everything after --run belongs to the command, even words such as -q, so parsing
            // stops here. The scenario and box-sim's own options have to come before it.
            o->run.assign(argv + i + 1, argv + argc);
            break;
        } else if (a[0] != '-' && o->scenario.empty()) {
            // The first bare word is the scenario. A second one finds the name taken and is
            // reported as an unknown option.
            o->scenario = a;
        } else {
            std::fprintf(stderr, "box-sim: unknown or incomplete option '%s' (see --help)\n", a.c_str());
            return -1;
        }
    }
    if (o->scenario.empty()) {
        std::fprintf(stderr, "box-sim: a scenario file is needed (see --help)\n");
        return -1;
    }
    if (o->quiet && !o->events.empty()) {
        std::fprintf(stderr, "box-sim: -q and --events exclude each other\n");
        return -1;
    }
    return 0;
}

// Where the event lines go: null for none, or *error set when --events
// names a file that cannot be opened.
std::FILE* event_stream(const Options& o, std::string* error) {
    if (o.quiet)
        return nullptr;
    // An explicit "-" is a request, so it is answered before the terminal test below can turn the
    // events off.
    if (o.events == "-")
        return stderr;
    if (!o.events.empty()) {
        // "a" keeps what the file already holds, and "e" closes the descriptor on exec, so that
        // the command does not inherit it.
        std::FILE* f = std::fopen(o.events.c_str(), "ae");
        if (!f) {
            *error = o.events + ": " + std::strerror(errno);
            return nullptr;
        }
        setvbuf(f, nullptr, _IOLBF, 0);  // a line at a time, for tail -f
        return f;
    }
    // Lines on the terminal the command draws on would land in the middle
    // of its screen: there they are written only on request.
    if (!o.run.empty() && ::isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "box-sim: events are not shown on the program's terminal (--events FILE writes them)\n");
        return nullptr;
    }
    return stderr;
}

// Waits for a signal until `until` (or forever when null); 0 when none came.
int next_signal(const sigset_t& signals, const boxsim::TripClock::Clock::time_point* until) {
    if (!until)
        return sigwaitinfo(&signals, nullptr);
    // A step that is already late gives a negative time, which is raised to zero: the wait then
    // only polls for a signal, and late steps follow one another without a pause until the trip
    // has caught up.
    auto left = *until - boxsim::TripClock::Clock::now();
    if (left < std::chrono::nanoseconds(0))
        left = std::chrono::nanoseconds(0);
    // timespec wants whole seconds and the rest apart: 1.25 s is 1250000000 ns, split into 1 s and
    // 250000000 ns.
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec wait = {time_t(ns / 1000000000), long(ns % 1000000000)};
    int s = sigtimedwait(&signals, nullptr, &wait);
    return s < 0 ? 0 : s;
}

// The first binding and every later cover or rebind take the path from here, so they all act on
// the same place in the command's namespace.
const char* fixed_path(boxsim::Device d) {
    switch (d) {
    case boxsim::Device::vehicle_bus: return boxsim::kBusPath;
    case boxsim::Device::system: return boxsim::kSystemPath;
    case boxsim::Device::receiver: return boxsim::kReceiverPath;
    }
    return "";
}

// pid is above 0 only while the command runs or waits to be reaped. terminate() must not be called
// otherwise: kill() with pid -1 signals every process the caller may signal.
struct Child {
    pid_t pid = -1;
    int status = 0;
    bool terminated = false;  // box-sim sent it SIGTERM
    void terminate() {
        // Kept for ended(), which hands it to command_status() so that an end on box-sim's own
        // SIGTERM can be told from any other.
        terminated = true;
        kill(pid, SIGTERM);
    }
    // Never blocks, and is also true when there is no command. Reaping sets pid to -1 at once,
    // since the system may give the old number to another process.
    bool ended() {
        int w;
        if (pid > 0 && waitpid(pid, &w, WNOHANG) == pid) {
            status = simline::command_status(w, terminated);
            pid = -1;
            return true;
        }
        return pid <= 0;
    }
};

// Runs the trip; returns the exit status.
int run_trip(boxsim::Box& box, const Options& o, const sigset_t& old_mask) {
    Child child;
    if (!o.run.empty()) {
        simline::RunRequest request;
        request.args = o.run;
        // The request has one main device and a list of further ones. The system controller takes
        // the main place, so its pseudo-terminal is passed to run_command() itself and the other
        // two go into also_bind.
        request.bind_over = fixed_path(boxsim::Device::system);
        request.private_tmp = true;
        request.also_bind = {{fixed_path(boxsim::Device::vehicle_bus), box.devices().device(boxsim::Device::vehicle_bus)},
                             {fixed_path(boxsim::Device::receiver), box.devices().device(boxsim::Device::receiver)}};
        std::string error;
        // A signal mask survives exec, so the mask from before main blocked the signals is passed
        // along. With the blocked one the command could miss the SIGTERM sent at the trip's end.
        child.pid = simline::run_command(request, box.devices().device(boxsim::Device::system), &old_mask, &error);
        if (child.pid < 0) {
            std::fprintf(stderr, "box-sim: %s\n", error.c_str());
            // The status shells use for a command that cannot be found.
            return 127;
        }
        // A device plugged in again is a new pseudo-terminal: bound over its
        // path in the command's namespace, where the command looks for it
        // (the path covered meanwhile).
        box.on_plugging([&box, &child](boxsim::Device d, bool plugged_in) {
            std::string why;
            // child is captured by reference, so the pid is the one at the time of the call: once
            // the command has been reaped there is no namespace to change and the callback does
            // nothing.
            const int rc = child.pid <= 0 ? 0
                           : plugged_in   ? simline::rebind_for_command(child.pid, fixed_path(d),
                                                                        box.devices().device(d), &why)
                                          : simline::cover_for_command(child.pid, fixed_path(d), &why);
            if (rc != 0)
                std::fprintf(stderr, "box-sim: %s is not %s %s: %s\n", boxsim::device_name(d),
                             plugged_in ? "at" : "covered at", fixed_path(d), why.c_str());
        });
    } else {
        for (boxsim::Device d : {boxsim::Device::vehicle_bus, boxsim::Device::system, boxsim::Device::receiver})
            std::printf("%s\n", box.devices().device(d).c_str());
        // Standard output is fully buffered when it is a pipe, and a program waiting for the paths
        // would not see them until box-sim ends.
        std::fflush(stdout);
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGCHLD})
        sigaddset(&signals, s);
    // Started only after the command has been launched, so the launch takes no time from the trip.
    boxsim::TripClock clock(o.box.speed);
    clock.start();
    bool ending = false;  // asked to end early: the child's end is awaited
    const unsigned steps = box.steps();
    // n moves on only when the wait ran out. A signal wakes the loop early, and the next pass
    // waits for what is left of the same step, so no step is skipped or run twice.
    for (unsigned n = 0; n < steps;) {
        const auto due = clock.due(n);
        const int s = next_signal(signals, &due);
        // SIGCHLD also comes when a child is stopped or continued. ended() is false then and the
        // trip goes on.
        if (s == SIGCHLD && child.pid > 0 && child.ended())
            return child.status;
        if (s == SIGTERM || s == SIGINT) {
            // Without a command nobody has to be waited for, so the trip stops at once with status
            // 0.
            if (child.pid <= 0)
                return 0;
            // SIGINT from a terminal reached the command too.
            if (s == SIGTERM)
                child.terminate();
            ending = true;
        }
        if (s == 0 && !ending)
            box.step(n++);
        else if (s == 0)
            ++n;  // the clock runs on, the trip no more
    }
    // Steps count from 0, so 100 steps end at 99 * kStepS. The test for zero keeps the unsigned
    // steps - 1 from wrapping round.
    box.log().say(steps > 0 ? (steps - 1) * boxsim::kStepS : 0, "trip ends");
    if (child.pid <= 0)
        return 0;
    child.terminate();
    // A command that ignores SIGTERM is killed after a grace period.
    const auto grace = boxsim::TripClock::Clock::now() + std::chrono::duration_cast<boxsim::TripClock::Clock::duration>(
                                                             std::chrono::duration<double>(o.grace_s));
    // ended() is asked before each wait, so a command that is already gone costs no time, and
    // kill() below always has a live or unreaped pid.
    while (!child.ended()) {
        if (boxsim::TripClock::Clock::now() >= grace) {
            // After SIGKILL the end is certain, so the wait for SIGCHLD has no limit. With --grace
            // 0 this follows the SIGTERM almost at once.
            kill(child.pid, SIGKILL);
            next_signal(signals, nullptr);
        } else {
            next_signal(signals, &grace);
        }
    }
    return child.status;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse_options(argc, argv, &o);
    if (parsed != 0) {
        // Help that was asked for goes to standard output with status 0. After a mistake the same
        // text goes to standard error with status 2.
        std::fputs(kUsage, parsed > 0 ? stdout : stderr);
        return parsed > 0 ? 0 : 2;
    }
    boxsim::Scenario scenario;
    std::string error;
    if (!boxsim::read_scenario(o.scenario, &scenario, &error)) {
        std::fprintf(stderr, "box-sim: %s\n", error.c_str());
        return 2;
    }
    o.box.events = event_stream(o, &error);
    // A null stream alone is no failure, for it also stands for "no events". Only the error text
    // tells the two apart.
    if (!error.empty()) {
        std::fprintf(stderr, "box-sim: --events %s\n", error.c_str());
        return 2;
    }
    sigset_t old_mask;
    // Done before the box starts and before the command exists: sigtimedwait() needs its signals
    // blocked, and any thread started later inherits the mask.
    simline::block_signals(&old_mask);
    boxsim::Box box(scenario, o.box);
    if (box.start(&error) != 0) {
        std::fprintf(stderr, "box-sim: %s\n", error.c_str());
        return 1;
    }
    const int status = run_trip(box, o, old_mask);
    box.stop();
    // Only a file opened by event_stream() is closed here, after the box has stopped.
    if (o.box.events && o.box.events != stderr)
        std::fclose(o.box.events);
    return status;
}
