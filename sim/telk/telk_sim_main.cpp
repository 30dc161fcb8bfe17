// SPDX-License-Identifier: MIT
// telk-sim: a simulated vehicle-bus controller on a pseudo-terminal.
//
// Prints the device path to give to telk_init as its first line of output,
// once it serves, then serves until SIGINT or SIGTERM (sim/line/serve.h has
// the signals). Diagnostics go to standard error.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "candump.h"
#include "serve.h"
#include "telk_sim.h"

namespace {

// The help text is printed in pieces: usage() puts the shared option help between this text and
// kUsageEnd, so this one ends without a blank line to keep the option list unbroken.
const char kUsage[] =
    "usage: telk-sim [options]\n"
    "\n"
    "Simulated vehicle-bus controller on a pseudo-terminal.\n"
    "\n"
    "  --fw MAJOR.MINOR    firmware version to report (default 2.7)\n"
    "  --modes B0,B1,B2    power-on mode bytes of CAN 0, CAN 1 and the J1708 port\n"
    "                      (default 1,1,0; CAN: protocol * 2 + 1, protocol 0 CAN,\n"
    "                      1 J1939, 2 OBD-II; J1708 port: 0 J1708, 1 J1587)\n"
    "  --engine [CH]       run the built-in engine on CAN channel CH (default 0)\n"
    "  --no-obd2           do not answer OBD-II service 01 requests\n"
    "  --replay FILE       replay a candump log (interfaces numbered by first\n"
    "                      appearance: channel 0, 1) at the recorded pace, once\n"
    "                      a host has started its session\n"
    "  --fast              replay as fast as the host reads\n"
    "  --speed X           replay at X times the recorded pace\n"
    "  --loop              replay the log over and over (-v reports each pass)\n"
    "  --print             print what the host sends: CAN frames as candump log\n"
    "                      lines (can0, can1), other messages as hex bytes\n";

const char kUsageEnd[] =
    "  --help              this text\n"
    "\n";

const char kRebootHelp[] =
    "\n"
    "A reboot (SIGUSR2) makes the controller forget the session and its settings:\n"
    "it is back at its first line rate and sends nothing, not even replies,\n"
    "until the host sends its start message again.\n";

void usage(FILE* to) {
    std::fputs(kUsage, to);
    std::fputs(simline::kOptionsHelp, to);
    std::fputs(kUsageEnd, to);
    std::fputs(simline::kSignalsHelp, to);
    std::fputs(kRebootHelp, to);
}

// A value of -1 means the option was not given, and main() then leaves the controller's own
// default alone. main() tests just fw_major and modes[0], which is enough because parse_options()
// either fills the whole group or fails.
struct Options {
    simline::ProgramOptions line;
    int fw_major = -1, fw_minor = -1;
    int modes[3] = {-1, -1, -1};
    int engine = -1;
    bool obd2 = true;
    std::string replay;
    bool fast = false, loop = false, print = false;
    double speed = 1.0;
};

// Base 0 accepts decimal, hex and octal: "0x1F" gives 31 and "010" gives 8. An empty string or
// trailing characters fail, and *out is written on success alone. errno is cleared first because
// strtoul reports overflow through it and does not reset it. max must fit an int.
bool parse_uint(const char* s, unsigned max, int* out) {
    char* end;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 0);
    if (errno || end == s || *end || v > max)
        return false;
    *out = int(v);
    return true;
}

// 0: go on; 1: --help; -1: bad command line.
int parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        // The shared parser sees each argument first and gets &i, so it can step over a value of
        // its own. Negative ends parsing, positive means the argument was taken, and 0 leaves it
        // to the options below.
        int shared = simline::parse_option(argc, argv, &i, &o->line, "telk-sim");
        if (shared < 0)
            return -1;
        if (shared > 0)
            continue;
        if (a == "--help" || a == "-h") {
            return 1;
        } else if (a == "--fw" && has_value) {
            std::string v = argv[++i];
            // "2.7" splits into "2" and "7". The split is at the first dot, so "2.7.1" leaves
            // "7.1", which parse_uint() refuses, as it does the empty half of "2.".
            size_t dot = v.find('.');
            if (dot == std::string::npos || !parse_uint(v.substr(0, dot).c_str(), 255, &o->fw_major) ||
                !parse_uint(v.substr(dot + 1).c_str(), 255, &o->fw_minor)) {
                std::fprintf(stderr, "telk-sim: --fw wants MAJOR.MINOR, got '%s'\n", v.c_str());
                return -1;
            }
        } else if (a == "--modes" && has_value) {
            std::string v = argv[++i];
            int k = 0;
            size_t from = 0;
            // A comma must follow the first two parts and must not follow the third, so both "1,1"
            // and "1,1,0,0" break out with k below 3. For "1,1,0" the parts start at 0, 2 and 4; k
            // reaches 3 only when all three were accepted.
            for (; k < 3; ++k) {
                size_t comma = v.find(',', from);
                std::string part = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
                if (!parse_uint(part.c_str(), 255, &o->modes[k]) || (k < 2) != (comma != std::string::npos))
                    break;
                from = comma + 1;
            }
            if (k != 3) {
                std::fprintf(stderr, "telk-sim: --modes wants B0,B1,B2, got '%s'\n", v.c_str());
                return -1;
            }
        } else if (a == "--engine") {
            // The channel is optional, so the next argument is consumed only if it is exactly "0"
            // or "1". In "--engine --loop" the engine gets channel 0 and "--loop" is parsed in the
            // next round.
            o->engine = 0;
            if (has_value && (std::strcmp(argv[i + 1], "0") == 0 || std::strcmp(argv[i + 1], "1") == 0))
                o->engine = argv[++i][0] - '0';
        } else if (a == "--no-obd2") {
            o->obd2 = false;
        } else if (a == "--replay" && has_value) {
            o->replay = argv[++i];
        } else if (a == "--fast") {
            o->fast = true;
        } else if (a == "--speed" && has_value) {
            char* end;
            o->speed = std::strtod(argv[++i], &end);
            // Written as !(speed > 0) so that NaN, which compares false with everything, is
            // refused too. An empty argument converts to 0 and fails the same test.
            if (*end || !(o->speed > 0)) {
                std::fprintf(stderr, "telk-sim: --speed wants a positive number, got '%s'\n", argv[i]);
                return -1;
            }
        } else if (a == "--loop") {
            o->loop = true;
        } else if (a == "--print") {
            o->print = true;
        } else {
            // An option that needs a value but stands last also lands here, because has_value is
            // false for it.
            std::fprintf(stderr, "telk-sim: unknown or incomplete option '%s' (see --help)\n", a.c_str());
            return -1;
        }
    }
    return 0;
}

std::string hex_line(const telksim::Bytes& p) {
    std::string s;
    // Room for the longest piece, a space and two digits, plus the terminating zero.
    char b[4];
    for (size_t i = 0; i < p.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// A host message as one line: CAN writes as candump log lines.
std::string print_line(const telksim::Bytes& p) {
    // A data write is type, channel, four identifier bytes and 0 to 8 data bytes, hence 6 to 14.
    // The size is tested before p[0] is read, so an empty payload falls through to hex_line().
    bool data = p.size() >= 6 && p.size() <= 14 && p[0] == 0x14;
    bool remote = p.size() == 7 && p[0] == 0x5F;
    if ((!data && !remote) || p[1] > 1)
        return hex_line(p);
    // A remote request carries an extra byte after the channel, which moves its identifier from
    // offset 2 to 3.
    const uint8_t* idp = &p[remote ? 3 : 2];
    // The identifier travels high byte first, with its top bit marking a 29-bit one: 98 DB 33 F1
    // becomes extended identifier 0x18DB33F1. The first byte is widened to unsigned before the
    // shift because bit 31 would not fit an int.
    uint32_t id = (uint32_t(idp[0]) << 24) | (idp[1] << 16) | (idp[2] << 8) | idp[3];
    candump::Entry e;
    timeval tv;
    // The line carries the wall-clock time of printing, as the payload has no time of its own.
    gettimeofday(&tv, nullptr);
    e.time.sec = tv.tv_sec;
    e.time.usec = tv.tv_usec;
    e.ifname = p[1] ? "can1" : "can0";
    e.frame.extended = (id >> 31) != 0;
    e.frame.id = id & 0x7FFFFFFF;
    e.frame.remote = remote;
    if (data) {
        e.frame.length = uint8_t(p.size() - 6);
        std::memcpy(e.frame.data, &p[6], e.frame.length);
    }
    return candump::format_line(e);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int parsed = parse_options(argc, argv, &o);
    if (parsed != 0) {
        usage(parsed > 0 ? stdout : stderr);
        return parsed > 0 ? 0 : 2;
    }

    // Signals are taken synchronously by the main thread; every thread the
    // controller starts inherits the blocked mask.
    sigset_t old_mask;
    simline::block_signals(&old_mask);

    telksim::Controller sim(o.line.link);
    // Settings go in before start(), so the first host served already sees them.
    if (o.fw_major >= 0)
        sim.set_firmware_version(uint8_t(o.fw_major), uint8_t(o.fw_minor));
    if (o.modes[0] >= 0)
        sim.set_mode_bytes(uint8_t(o.modes[0]), uint8_t(o.modes[1]), uint8_t(o.modes[2]));
    sim.set_obd2_responder(o.obd2);
    if (o.print)
        sim.on_host_frame([](const telksim::Bytes& p) {
            // Runs on the serving thread after the controller has acted on the frame, so a blocked
            // standard output holds up serving.
            std::string line = print_line(p);
            std::printf("%s\n", line.c_str());
            // Without the flush, lines would sit in the buffer when output goes to a pipe or file.
            std::fflush(stdout);
        });
    if (sim.start() != 0) {
        std::fprintf(stderr, "telk-sim: %s\n", sim.error().c_str());
        return 1;
    }
    if (o.engine >= 0)
        sim.start_engine(uint8_t(o.engine));

    // Shared with the replay thread, which captures it and the other locals by reference; main()
    // must therefore join that thread before returning.
    std::atomic<bool> replaying{true};
    std::thread replayer;
    if (!o.replay.empty()) {
        // Waiting in 200 ms slices lets the thread notice shutdown even if no host ever connects.
        replayer = std::thread([&] {
            // Play the log to a host, not to a line nobody listens on.
            while (replaying && !sim.wait_started(200)) {
            }
            for (long pass = 1; replaying; ++pass) {
                // Speed 0 means no pacing, so --fast wins over --speed whatever their order.
                long n = sim.replay_candump_at(o.replay, o.fast ? 0.0 : o.speed);
                // An unreadable log ends the replay but not the program: the controller goes on
                // serving.
                if (n < 0) {
                    std::fprintf(stderr, "telk-sim: cannot read %s\n", o.replay.c_str());
                    break;
                }
                // Once, or every pass with -v: a short looped log would
                // otherwise fill the terminal.
                if (pass == 1 || o.line.verbose)
                    std::fprintf(stderr, "telk-sim: replayed %ld frames%s\n", n,
                                 o.loop && !o.line.verbose ? " (looping)" : "");
                if (!o.loop)
                    break;
            }
        });
    }

    simline::Served device;
    // Asked anew on each call, because without a link path a replug can change the device path.
    device.path = [&] { return sim.path(); };
    device.unplug = [&] { sim.unplug(); };
    device.replug = [&] { return sim.replug(); };
    device.reboot = [&] { sim.reboot(); };
    device.error = [&] { return sim.error(); };
    int status = simline::serve(device, o.line, old_mask, "telk-sim");

    // Cleared before stop(), so that the replay thread does not begin another pass once the
    // current one is cut short. Joining before stop() would wait for the rest of the log at its
    // recorded pace.
    replaying = false;
    sim.stop();  // also ends a replay in progress
    if (replayer.joinable())
        replayer.join();
    return status;
}
