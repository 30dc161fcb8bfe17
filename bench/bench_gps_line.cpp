// SPDX-License-Identifier: MIT
// An open GPS session fed at the full rate of a 115200-baud line: gps-sim,
// in a child process so that its CPU time is not counted, replays a real
// receiver's log in a loop as fast as such a line carries it, line by line;
// the application counts the sentences in its NMEA callback. CPU is the
// whole benchmark process (the library's reader thread and the callback)
// over the wall time.
//
//   bench_gps_line [SECONDS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gps.h"
#include "meter.h"
#include "report.h"

extern char** environ;

namespace {

std::atomic<long> sentences{0};
std::atomic<long> bytes{0};

void count(const char* s) {
    ++sentences;
    bytes += static_cast<long>(std::strlen(s));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string log = std::string(TELK_DATA_DIR) + "/nmea/ublox-zed-f9p-nmea.log";
    const std::string sim = std::string(TELK_BIN_DIR) + "/gps-sim";
    const std::string link = "/tmp/bench-gps-" + std::to_string(getpid());

    std::string args[] = {sim, "--replay", log, "--loop", "--fast", "--rate", "115200", "--link", link};
    char* argvs[10];
    for (int i = 0; i < 9; ++i)
        argvs[i] = &args[i][0];
    argvs[9] = nullptr;
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    if (posix_spawn(&child, sim.c_str(), &io, nullptr, argvs, environ) != 0) {
        report("10 GPS session at 115200 baud", "gps-sim did not start", "< 0.5% of one core", false);
        return 1;
    }
    posix_spawn_file_actions_destroy(&io);
    for (int i = 0; i < 500 && access(link.c_str(), F_OK) != 0; ++i)
        usleep(10000);

    uint32_t rc = gps_init(link.c_str());
    bool met = false;
    if (rc != GPS_OK) {
        report("10 GPS session at 115200 baud", format("gps_init failed: 0x%08x", rc), "< 0.5% of one core", false);
    } else {
        gps_set_nmea_callback(count);
        usleep(500000);  // settle
        const long s0 = sentences, b0 = bytes;
        meter::Window w;
        usleep(static_cast<useconds_t>(seconds * 1e6));
        const double share = w.core_share() * 100;
        const double secs = w.seconds();
        const double rate = (bytes - b0) / secs;
        gps_deinit();
        std::printf("%ld sentences, %.0f bytes/s (line capacity 11520 bytes/s)\n", sentences - s0, rate);
        report("10 GPS session at 115200 baud: delivered", format("%.0f sentences/s, %.0f bytes/s", (sentences - s0) / secs, rate),
               ">= 95% of 11520 bytes/s", rate >= 0.95 * 11520);
        met = report("10 GPS session at 115200 baud: CPU", format("%.3f%% of one core", share), "< 0.5% of one core",
                     share < 0.5);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return met ? 0 : 1;
}
