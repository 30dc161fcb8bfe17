// SPDX-License-Identifier: MIT
// GPS sentence decoding on one core, without I/O: a real receiver's log held
// in memory goes through the library's decoder (sentence reader and receiver
// state) over and over; beside it, the distribution's gpsdecode program
// decodes the same log, repeated, from a file, timed by its CPU use.
//
//   bench_gps_decode [SECONDS] [LOG]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder.h"
#include "meter.h"
#include "nmea_log.h"
#include "report.h"

extern char** environ;

namespace {

// CPU seconds of gpsdecode reading `path` on standard input; -1 when it
// cannot be run.
double gpsdecode_cpu(const std::string& path) {
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 0, path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
    char name[] = "gpsdecode";
    char* argv[] = {name, nullptr};
    pid_t pid;
    const int rc = posix_spawnp(&pid, "gpsdecode", &io, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&io);
    if (rc != 0)
        return -1;
    int status;
    rusage use;
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string log = argc > 2 ? argv[2] : std::string(TELK_DATA_DIR) + "/nmea/ublox-zed-f9p-nmea.log";
    std::vector<gpssim::Epoch> epochs;
    if (!gpssim::load_log(log, &epochs)) {
        report("9 GPS decode: library", "log not found: " + log, "-", false);
        return 1;
    }
    std::string bytes;
    for (const gpssim::Epoch& e : epochs)
        bytes += e.bytes;

    // The library: whole passes until the time is up.
    gps::Decoder decoder;
    const double cpu0 = meter::own_thread_cpu();
    long passes = 0;
    do {
        decoder.feed(bytes.data(), bytes.size());
        ++passes;
    } while (meter::own_thread_cpu() - cpu0 < seconds);
    const double cpu = meter::own_thread_cpu() - cpu0;
    const unsigned long sentences = decoder.reader().good();
    const double ours = sentences / cpu;
    std::printf("library: %lu sentences (%ld passes of %lu bytes) in %.3f s CPU\n", sentences, passes,
                static_cast<unsigned long>(bytes.size()), cpu);
    report("9 GPS decode: library", format("%.0f sentences/s", ours), "reported", true);

    // gpsdecode: the same log repeated in a scratch file.
    const long repeats = 200;
    char scratch[] = "/tmp/bench-gps-XXXXXX";
    const int fd = mkstemp(scratch);
    bool written = fd >= 0;
    for (long i = 0; written && i < repeats; ++i)
        written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        close(fd);
    const double peer_cpu = written ? gpsdecode_cpu(scratch) : -1;
    unlink(scratch);
    if (peer_cpu <= 0) {
        report("9 GPS decode: beside gpsdecode", "gpsdecode did not run", ">= 10 x gpsdecode", false);
        return 1;
    }
    const double peer = sentences / passes * repeats / peer_cpu;
    std::printf("gpsdecode: %ld sentences in %.3f s CPU\n", sentences / passes * repeats, peer_cpu);
    report("9 GPS decode: gpsdecode", format("%.0f sentences/s", peer), "reported", true);
    const bool met = report("9 GPS decode: library / gpsdecode", format("%.1f x", ours / peer), ">= 10 x",
                            ours >= 10 * peer);
    return met ? 0 : 1;
}
