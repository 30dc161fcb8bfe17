// SPDX-License-Identifier: MIT
// gps-sim: a simulated GPS receiver on a pseudo-terminal.
//
// Replays an NMEA log at its recorded pace, one epoch at a time, at a
// chosen line rate. Prints the device path as its first line of output,
// then serves until SIGINT or SIGTERM.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nmea_log.h"
#include "receiver.h"
#include "serve.h"

namespace {

const char kUsage[] =
    "usage: gps-sim [options] (--replay FILE | --garbage)\n"
    "\n"
    "Simulated GPS receiver on a pseudo-terminal.\n"
    "\n"
    "  --replay FILE       replay an NMEA log (lines starting with # are left\n"
    "                      out) at its recorded pace: an epoch ends where the\n"
    "                      time of day changes, and the next follows after the\n"
    "                      recorded time step (one second when there is none)\n"
    "  --speed X           replay at X times the recorded pace\n"
    "  --fast              replay as fast as a line at the receiver's rate\n"
    "                      carries it (10 bits a byte), line by line\n"
    "  --loop              replay the log over and over\n"
    "  --rate BAUD         the receiver's line rate: 4800, 9600 (default), 38400\n"
    "                      or 115200. A pseudo-terminal carries any rate, so the\n"
    "                      receiver reads the rate the host set on the line and\n"
    "                      sends garbage instead of its sentences while the two\n"
    "                      differ, as a serial line would deliver\n"
    "  --any-rate          a receiver that answers at whatever rate the host sets,\n"
    "                      as one on USB does; --rate then only paces --fast.\n"
    "                      For gpsd, which leaves a pseudo-terminal at the rate\n"
    "                      it finds there: gpsd -N -n DEVICE decodes it as it is\n"
    "  --garbage           a receiver that sends nothing but garbage\n";

const char kUsageEnd[] = "  --help              this text\n\n";

// Prints the help in four pieces, so that the options shared through simline appear between this
// program's own options and --help, with the signals last.
void usage(FILE* to) {
    std::fputs(kUsage, to);
    std::fputs(simline::kOptionsHelp, to);
    std::fputs(kUsageEnd, to);
    std::fputs(simline::kSignalsHelp, to);
}

// Everything the command line sets. The shared options are kept apart from the receiver's
// settings, and main copies the link path across before it builds the receiver.
struct Options {
    simline::ProgramOptions line;
    gpssim::ReceiverSettings receiver;
    std::string replay;
};

// 0: go on; 1: --help; -1: bad command line.
int parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const int shared = simline::parse_option(argc, argv, &i, &o->line, "gps-sim");
        if (shared < 0)
            return -1;
        if (shared > 0)
            continue;
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            return 1;
        } else if (a == "--replay" && has_value) {
            o->replay = argv[++i];
        } else if (a == "--speed" && has_value) {
            char* end;
            o->receiver.speed = std::strtod(argv[++i], &end);
            if (*end || !(o->receiver.speed > 0)) {
                std::fprintf(stderr, "gps-sim: --speed wants a positive number, got '%s'\n", argv[i]);
                return -1;
            }
        } else if (a == "--fast") {
            o->receiver.speed = 0;
        } else if (a == "--loop") {
            o->receiver.loop = true;
        } else if (a == "--rate" && has_value) {
            const unsigned long rate = std::strtoul(argv[++i], nullptr, 10);
            if (rate != 4800 && rate != 9600 && rate != 38400 && rate != 115200) {
                std::fprintf(stderr, "gps-sim: --rate wants 4800, 9600, 38400 or 115200, got '%s'\n", argv[i]);
                return -1;
            }
            o->receiver.rate = rate;
        } else if (a == "--any-rate") {
            o->receiver.any_rate = true;
        } else if (a == "--garbage") {
            o->receiver.garbage_only = true;
        } else {
            std::fprintf(stderr, "gps-sim: unknown or incomplete option '%s' (see --help)\n", a.c_str());
            return -1;
        }
    }
    if (o->replay.empty() && !o->receiver.garbage_only) {
        std::fprintf(stderr, "gps-sim: --replay FILE or --garbage is needed (see --help)\n");
        return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse_options(argc, argv, &o);
    if (parsed != 0) {
        // Requested help goes to stdout with status 0, while a bad command line prints the same
        // text to stderr with status 2. Failures after parsing return 1.
        usage(parsed > 0 ? stdout : stderr);
        return parsed > 0 ? 0 : 2;
    }
    o.receiver.link = o.line.link;

    std::vector<gpssim::Epoch> epochs;
    // The log is read before any terminal is opened, so a bad path fails early. A file holding
    // nothing but comment lines gives no epochs and counts as unreadable too.
    if (!o.replay.empty() && (!gpssim::load_log(o.replay, &epochs) || epochs.empty())) {
        std::fprintf(stderr, "gps-sim: cannot read an NMEA log from %s\n", o.replay.c_str());
        return 1;
    }

    sigset_t old_mask;
    // Must come before start(): new threads inherit the signal mask of the thread that creates
    // them. The previous mask is kept for serve().
    simline::block_signals(&old_mask);
    gpssim::Receiver receiver(o.receiver);
    // The player thread reads the epochs without a lock, so they have to be in place before
    // start() creates it.
    receiver.set_log(std::move(epochs));
    if (receiver.start() != 0) {
        std::fprintf(stderr, "gps-sim: %s\n", receiver.error().c_str());
        return 1;
    }
    const int status = simline::serve(simline::served(receiver.line()), o.line, old_mask, "gps-sim");
    receiver.stop();
    return status;
}
