// SPDX-License-Identifier: MIT
// An open GPS session fed at the full rate of a 115200-baud line: gps-sim,
// in a child process so that its CPU time is not counted, replays a real
// receiver's log in a loop as fast as such a line carries it, line by line;
// the application counts the sentences in its NMEA callback. CPU is the
// whole benchmark process (the library's reader thread and the callback)
// over the wall time.
//
// Then the same through gpsd, in the same run: a second gps-sim (a
// receiver that answers at any rate, paced as the 115200-baud line) with
// Debian's gpsd on it, in child processes, and the session opened on
// gpsd://127.0.0.1:PORT. Its CPU stands beside the direct session's; gpsd's
// own is told too.
//
//   bench_gps_line [SECONDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gps.h"
#include "meter.h"
#include "report.h"

extern char** environ;

namespace {

constexpr double kLineBytesPerSecond = 11520;

std::atomic<long> sentences{0};
std::atomic<long> bytes{0};

void count(const char* s) {
    ++sentences;
    bytes += static_cast<long>(std::strlen(s));
}

// Starts a program with its standard output (and, quiet, its standard
// error) on /dev/null; -1 on failure.
pid_t spawn(std::vector<std::string> args, bool quiet = false) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
    pid_t child;
    const bool ok = posix_spawn(&child, argv[0], &io, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&io);
    return ok ? child : -1;
}

void end(pid_t child) {
    if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
}

// gps-sim replaying the log in a loop at the line's pace, behind `link`.
pid_t start_sim(const std::string& link, bool any_rate) {
    std::vector<std::string> args = {std::string(TELK_BIN_DIR) + "/gps-sim",
                                     "--replay", std::string(TELK_DATA_DIR) + "/nmea/ublox-zed-f9p-nmea.log",
                                     "--loop", "--fast", "--rate", "115200", "--link", link};
    if (any_rate)
        args.push_back("--any-rate");
    const pid_t sim = spawn(args);
    for (int i = 0; i < 500 && sim > 0 && access(link.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    return sim;
}

// CPU seconds of another process so far.
double process_cpu_of(pid_t pid) {
    char path[64], stat[1024] = {};
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return 0;
    std::fread(stat, 1, sizeof stat - 1, f);
    std::fclose(f);
    const char* after = std::strrchr(stat, ')');
    unsigned long utime = 0, stime = 0;
    if (after == nullptr ||
        std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

struct Measured {
    bool opened = false;
    uint32_t rc = 0;
    double share = 0;        // % of one core, this process
    double rate = 0;         // bytes/s delivered
    double sentences = 0;    // per second
    double other_share = 0;  // % of one core, of `other` (gpsd)
};

// Opens the session on path, lets it settle, and measures it for seconds.
Measured measure(const std::string& path, double seconds, pid_t other = -1) {
    Measured m;
    // gpsd may take a moment before it listens.
    for (int i = 0; i < 50; ++i) {
        m.rc = gps_init(path.c_str());
        if (m.rc != GPS_ERR_GPSD_UNREACHABLE)
            break;
        usleep(100000);
    }
    if (m.rc != GPS_OK)
        return m;
    m.opened = true;
    gps_set_nmea_callback(count);
    usleep(500000);  // settle
    const long s0 = sentences, b0 = bytes;
    const double other0 = other > 0 ? process_cpu_of(other) : 0;
    meter::Window w;
    usleep(static_cast<useconds_t>(seconds * 1e6));
    m.share = w.core_share() * 100;
    const double secs = w.seconds();
    if (other > 0)
        m.other_share = (process_cpu_of(other) - other0) / secs * 100;
    m.rate = (bytes - b0) / secs;
    m.sentences = (sentences - s0) / secs;
    gps_deinit();
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string link = "/tmp/bench-gps-" + std::to_string(getpid());
    const char* delivered_target = ">= 95% of 11520 bytes/s";

    // Row 10: the session on the device.
    bool met = true;
    double direct_share = -1;
    pid_t sim = start_sim(link, false);
    if (sim < 0) {
        report("10 GPS session at 115200 baud", "gps-sim did not start", "< 0.5% of one core", false);
        return 1;
    }
    const Measured direct = measure(link, seconds);
    end(sim);
    if (!direct.opened) {
        met = report("10 GPS session at 115200 baud", format("gps_init failed: 0x%08x", direct.rc),
                     "< 0.5% of one core", false);
    } else {
        std::printf("direct: %.0f bytes/s (line capacity 11520 bytes/s)\n", direct.rate);
        report("10 GPS session at 115200 baud: delivered",
               format("%.0f sentences/s, %.0f bytes/s", direct.sentences, direct.rate), delivered_target,
               direct.rate >= 0.95 * kLineBytesPerSecond);
        met = report("10 GPS session at 115200 baud: CPU", format("%.3f%% of one core", direct.share),
                     "< 0.5% of one core", direct.share < 0.5);
        direct_share = direct.share;
    }

    // Row 15: the same log at the same pace, through gpsd.
    const std::string gpsd_link = link + "-gpsd";
    const int port = free_port();
    sim = start_sim(gpsd_link, true);
    const pid_t gpsd = sim > 0 && port > 0
                           ? spawn({"/usr/sbin/gpsd", "-N", "-n", "-S", std::to_string(port), gpsd_link}, true)
                           : -1;
    if (gpsd < 0) {
        report("15 GPS session through gpsd at 115200 baud", "gps-sim or gpsd did not start",
               "< 0.5% of one core", false);
        end(sim);
        return 1;
    }
    const Measured via = measure("gpsd://127.0.0.1:" + std::to_string(port), seconds, gpsd);
    end(gpsd);
    end(sim);
    if (!via.opened) {
        report("15 GPS session through gpsd at 115200 baud", format("gps_init failed: 0x%08x", via.rc),
               "< 0.5% of one core", false);
        return 1;
    }
    std::printf("through gpsd: %.0f bytes/s; gpsd itself %.3f%% of one core\n", via.rate, via.other_share);
    report("15 GPS session through gpsd at 115200 baud: delivered",
           format("%.0f sentences/s, %.0f bytes/s", via.sentences, via.rate), delivered_target,
           via.rate >= 0.95 * kLineBytesPerSecond);
    met = report("15 GPS session through gpsd at 115200 baud: CPU",
                 format("%.3f%% of one core (direct session in this run %.3f%%; gpsd itself %.3f%%)", via.share,
                        direct_share, via.other_share),
                 "< 0.5% of one core, as the direct session", via.share < 0.5) &&
          met;
    return met ? 0 : 1;
}
