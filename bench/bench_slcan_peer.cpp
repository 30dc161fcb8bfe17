// SPDX-License-Identifier: MIT
// The peer row: python-can's slcan host library (Debian's python3-can, run by
// /usr/bin/python3) receiving 29-bit CAN frames with 8 data bytes from a
// pseudo-terminal, the same kind of line the library's soak uses, paced the
// same way (every millisecond the frames due by then). Its CPU per received
// frame is set against the library's, measured by the soak of the same run.
//
// Usage: bench_slcan_peer SECONDS RATE [LIBRARY_US_PER_FRAME]
//   The peer reads one byte per call, so it is paced well below the line
//   rate (it could not keep up with 5,120 frames/s); CPU per frame is the
//   figure compared.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "report.h"

#ifndef SLCAN_PEER_SCRIPT
#define SLCAN_PEER_SCRIPT "slcan_peer.py"
#endif

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// One slcan line of frame k: "T" id(8) dlc data(16) CR.
std::string slcan_line(uint32_t k) {
    char line[32];
    snprintf(line, sizeof line, "T%08X8%08X%08X\r", 0x18FF0000u | (k & 0xFF), k, ~k);
    return line;
}

double since(const timespec& t0) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) / 1e9;
}

// Whatever the peer writes (its open command) is read and dropped, so the
// line never fills in that direction.
void drain(int master) {
    char sink[256];
    while (read(master, sink, sizeof sink) > 0) {
    }
}

bool write_all(int master, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(master, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += size_t(n);
            continue;
        }
        pollfd p{master, POLLOUT, 0};
        if (poll(&p, 1, 3000) <= 0)
            return false;
        drain(master);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const double rate = argc > 2 ? atof(argv[2]) : 1000.0;
    const double library_us = argc > 3 ? atof(argv[3]) : 0.0;
    const uint32_t total = static_cast<uint32_t>(seconds * rate);

    if (access(kPython, X_OK) != 0 ||
        system("/usr/bin/python3 -c 'import can.interfaces.slcan' >/dev/null 2>&1") != 0) {
        report("8 peer: python-can slcan, CPU per frame", "not measured: /usr/bin/python3 has no python3-can",
               "reported", false);
        return 1;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 2;
    std::string slave = ptsname(master);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return 2;
    std::string count = std::to_string(total);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(kPython, kPython, SLCAN_PEER_SCRIPT, slave.c_str(), count.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* from = fdopen(out[0], "r");
    char line[128] = {};
    if (!fgets(line, sizeof line, from) || strncmp(line, "ready", 5) != 0) {
        fprintf(stderr, "the peer did not start\n");
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 2;
    }

    // Paced like the soak: every millisecond, the frames due by then.
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    timespec tick = t0;
    uint32_t sent = 0;
    bool ok = true;
    while (sent < total && ok) {
        uint32_t due = static_cast<uint32_t>(since(t0) * rate);
        if (due > total)
            due = total;
        std::string burst;
        for (; sent < due; ++sent)
            burst += slcan_line(sent);
        ok = write_all(master, burst);
        drain(master);
        tick.tv_nsec += 1000000L;
        if (tick.tv_nsec >= 1000000000L) {
            tick.tv_nsec -= 1000000000L;
            tick.tv_sec += 1;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
    }
    double wall = since(t0);

    unsigned long received = 0;
    double cpu = 0;
    if (!fgets(line, sizeof line, from) || sscanf(line, "%lu %lf", &received, &cpu) != 2)
        received = 0;
    waitpid(child, nullptr, 0);
    fclose(from);
    close(master);

    const double us = received ? cpu / received * 1e6 : 0.0;
    printf("python-can slcan peer: %u frames at %.0f frames/s over %.1f s\n", total, rate, wall);
    printf("  received %lu, CPU %.3f s (%.1f%% of one core), %.1f us per frame\n", received, cpu,
           cpu / wall * 100, us);
    bool all = received == total;
    bool met = report("8 peer: python-can slcan, CPU per frame",
                      format("%.0f us per frame (%lu/%u received at %.0f frames/s)", us, received, total, rate),
                      "reported", all);
    if (library_us > 0) {
        double ratio = us / library_us;
        met &= report("8 peer: library CPU per frame against the peer",
                      format("%.2f us per frame, %.0f times below the peer", library_us, ratio),
                      ">= 100 times below the peer", all && ratio >= 100);
    }
    return met ? 0 : 1;
}
