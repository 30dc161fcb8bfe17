// SPDX-License-Identifier: MIT
// mora-sim: a simulated system controller on a pseudo-terminal.
//
// Prints the device path as its first line of output, then serves until
// SIGINT or SIGTERM, or until the --run command ends. The command runs with
// the pseudo-terminal bound over the controller's fixed device path in a
// private mount namespace, so the platform library in it reaches the
// simulated controller and nothing outside sees the bind. Diagnostics go to
// standard error.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mora_sim.h"
#include "serve.h"
#include "state_options.h"

namespace {

const char kProgram[] = "mora-sim";
const char kFixedDevice[] = "/dev/ttyS0";

// Signals of this simulator beside the line's own (see serve.h).
const int kIgnitionSignal = SIGRTMIN;
const int kLowVoltageSignal = SIGRTMIN + 1;
const int kAlarmSignal = SIGRTMIN + 2;
const int kStopSignal = SIGRTMIN + 3;  // ends the signal thread (sent by main only)

void usage(FILE* to) {
    std::fputs(
        "usage: mora-sim [options] [--run CMD [ARGS...]]\n"
        "\n"
        "Simulated system controller on a pseudo-terminal, speaking the platform\n"
        "library's line protocol. With --run, CMD runs in a private mount\n"
        "namespace in which the pseudo-terminal is bound over /dev/ttyS0 (as root\n"
        "a mount namespace, otherwise a user namespace as well), so a program\n"
        "using the platform library reaches the simulated controller; {} in ARGS\n"
        "is replaced by the pseudo-terminal's own path. CMD also gets a /tmp and\n"
        "/dev/shm of its own, so the library's one-owner lock is its own while\n"
        "another program holds the real controller: the folders of the machine's\n"
        "/tmp are in sight there, its files and what CMD writes beside them are not.\n"
        "\n",
        to);
    std::fputs(simline::kOptionsHelp, to);
    std::fputs("  --print             print each command line as it arrives\n", to);
    std::fputs("  --alarm-rate HZ     send g-sensor alarm samples of the current reading,\n"
               "                      HZ per second\n",
               to);
    std::fputs(morasim::kStateOptionsHelp, to);
    std::fputs("  --help              this text\n\n", to);
    std::fputs(simline::kSignalsHelp, to);
    std::fputs(
        "SIGRTMIN turns the ignition off (the controller sends its ignition\n"
        "power-off notice), the next one on again; SIGRTMIN+1 sends the\n"
        "low-voltage power-off notice; SIGRTMIN+2 sends a g-sensor alarm sample\n"
        "of the current reading. From a shell: kill -s RTMIN+1 PID.\n",
        to);
}

// A command line as printed: bytes outside printable ASCII as \xNN, so
// that line noise never reaches the terminal as control sequences.
std::string printable(const std::string& line) {
    std::string out;
    char hex[8];
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

sigset_t own_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {kIgnitionSignal, kLowVoltageSignal, kAlarmSignal, kStopSignal})
        sigaddset(&set, s);
    return set;
}

// Takes the simulator's own signals until the stop signal.
void take_signals(morasim::Controller& sim) {
    sigset_t set = own_signals();
    for (;;) {
        int s = sigwaitinfo(&set, nullptr);
        if (s == kStopSignal) {
            return;
        } else if (s == kIgnitionSignal) {
            sim.set_ignition(!sim.state().measured.ignition);
        } else if (s == kLowVoltageSignal) {
            sim.send_power_off(1);
        } else if (s == kAlarmSignal) {
            const std::array<int16_t, 3> a = sim.state().measured.acceleration;
            sim.send_alarm_sample(a[0], a[1], a[2]);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    simline::ProgramOptions o;
    morasim::StateEdits edits;
    bool print = false;
    double alarm_rate = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--print") == 0) {
            print = true;
            continue;
        }
        if (std::strcmp(argv[i], "--alarm-rate") == 0) {
            char* end = nullptr;
            alarm_rate = i + 1 < argc ? std::strtod(argv[++i], &end) : 0;
            if (!end || *end || !(alarm_rate > 0 && alarm_rate <= 100000)) {
                std::fprintf(stderr, "%s: --alarm-rate wants samples per second (see --help)\n", kProgram);
                return 2;
            }
            continue;
        }
        int taken = morasim::parse_state_option(argc, argv, &i, &edits, kProgram);
        if (taken == 0)
            taken = simline::parse_option(argc, argv, &i, &o, kProgram);
        if (taken < 0)
            return 2;
        if (taken == 0) {
            std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", kProgram, argv[i]);
            return 2;
        }
    }
    if (!o.run.bind_over.empty() && o.run.bind_over != kFixedDevice)
        std::fprintf(stderr, "%s: the controller's device is %s; --at %s binds it there instead\n", kProgram,
                     kFixedDevice, o.run.bind_over.c_str());
    if (!o.run.args.empty() && o.run.bind_over.empty())
        o.run.bind_over = kFixedDevice;
    // The library's one-owner locks of the command are its own, not the
    // real controller's.
    o.run.private_tmp = true;

    // Every thread inherits the blocked signals; the --run command gets the
    // mask from before.
    sigset_t old_mask, own = own_signals();
    simline::block_signals(&old_mask);
    sigprocmask(SIG_BLOCK, &own, nullptr);

    morasim::Controller sim(o.link);
    sim.configure([&edits](morasim::State& s) { edits.apply(s); });
    if (print)
        sim.on_command([](const std::string& line) {
            std::printf("%s\n", printable(line).c_str());
            std::fflush(stdout);
        });
    if (sim.start() != 0) {
        std::fprintf(stderr, "%s: %s\n", kProgram, sim.error().c_str());
        return 1;
    }
    // {} names the pseudo-terminal itself, which the command also sees.
    for (std::string& a : o.run.args)
        if (a == "{}")
            a = sim.device_path();

    std::thread signals([&sim] { take_signals(sim); });
    if (alarm_rate > 0)
        sim.start_alarm_stream(alarm_rate);
    simline::Served device;
    device.path = [&sim] { return sim.path(); };
    device.unplug = [&sim] { sim.unplug(); };
    device.replug = [&sim] { return sim.replug(); };
    device.reboot = [&sim] { sim.reboot(); };
    device.error = [&sim] { return sim.error(); };
    int status = simline::serve(device, o, old_mask, kProgram);
    pthread_kill(signals.native_handle(), kStopSignal);
    signals.join();
    sim.stop();
    return status;
}
