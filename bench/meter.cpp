// SPDX-License-Identifier: MIT
#include "meter.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace meter {

namespace {

// Turns kernel counters into the figures the benchmarks print: CPU seconds, context switches,
// resident memory and monotonic time. The per-thread functions walk /proc/self/task and read one
// file per thread id, while process totals come from getrusage. Window keeps a snapshot of wall
// time, process CPU and thread CPU from its construction, and its methods subtract that from a
// fresh reading. A file that cannot be read gives zero or -1 instead of an error, so a thread that
// ends during the walk does not stop it.
double timeval_seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// utime + stime of /proc/self/task/<tid>/stat, fields 14 and 15. The command
// name (field 2) may hold spaces, so parsing starts after its closing ')'.
double task_cpu(int tid) {
    char name[64];
    snprintf(name, sizeof name, "/proc/self/task/%d/stat", tid);
    std::ifstream in(name);
    std::string line;
    if (!std::getline(in, line))
        return 0.0;
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    unsigned long utime = 0, stime = 0;
    // after ')': state(3) ppid pgrp session tty tpgid flags minflt cminflt
    // majflt cmajflt utime(14) stime(15)
    if (sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
               &utime, &stime) != 2)
        return 0.0;
    // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks give 2.5 s. Use shorter
    // than a tick can read as zero.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The key must include its colon, since it is matched as a prefix and atol starts right after it,
// skipping the blanks and stopping at the unit. Gives -1 when no line matches.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return atol(line.c_str() + n);
    return -1;
}

long task_switches(int tid) {
    char name[64];
    snprintf(name, sizeof name, "/proc/self/task/%d/status", tid);
    std::ifstream in(name);
    std::string line;
    long total = 0;
    // Two lines contain this text, the voluntary and the nonvoluntary count, and both go into the
    // sum.
    while (std::getline(in, line))
        if (line.find("ctxt_switches:") != std::string::npos)
            total += atol(line.c_str() + line.find(':') + 1);
    return total;
}

}  // namespace

std::map<int, long> thread_switches() {
    std::map<int, long> out;
    for (const auto& t : thread_cpu())
        out[t.first] = task_switches(t.first);
    return out;
}

double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return timeval_seconds(u.ru_utime) + timeval_seconds(u.ru_stime);
}

std::map<int, double> thread_cpu() {
    std::map<int, double> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return out;
    while (dirent* e = readdir(dir)) {
        // The entries "." and ".." convert to 0 and are skipped below.
        int tid = atoi(e->d_name);
        if (tid > 0)
            out[tid] = task_cpu(tid);
    }
    closedir(dir);
    return out;
}

double own_thread_cpu() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return timeval_seconds(u.ru_utime) + timeval_seconds(u.ru_stime);
}

int own_thread_id() { return static_cast<int>(syscall(SYS_gettid)); }

long rss_kib() { return status_kib("VmRSS:"); }
long peak_rss_kib() { return status_kib("VmHWM:"); }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

Window::Window() : wall0(now()), cpu0(process_cpu()), threads0(thread_cpu()) {}

double Window::seconds() const { return now() - wall0; }

// Can exceed 1 when several threads run at once: 3 s of CPU over 2 s of wall time gives 1.5.
double Window::core_share() const {
    double wall = seconds();
    return wall > 0 ? (process_cpu() - cpu0) / wall : 0.0;
}

std::map<int, double> Window::thread_seconds() const {
    // Starts from the threads alive now, so one that has ended since construction is missing from
    // the result.
    std::map<int, double> out = thread_cpu();
    for (auto& t : out) {
        auto before = threads0.find(t.first);
        if (before != threads0.end())
            t.second -= before->second;
    }
    return out;
}

}  // namespace meter
