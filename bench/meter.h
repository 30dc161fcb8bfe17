// SPDX-License-Identifier: MIT
// CPU time and memory of the benchmark's own process, per thread and in
// total, read from /proc. The simulated controller runs in a child process
// and is therefore never counted.
#ifndef BENCH_METER_H
#define BENCH_METER_H

#include <map>
#include <string>

namespace meter {

// CPU seconds (user + system) used so far by the whole process.
double process_cpu();
// CPU seconds of each thread of the process, by thread id.
std::map<int, double> thread_cpu();
// CPU seconds of the calling thread.
double own_thread_cpu();
int own_thread_id();
// Context switches (voluntary + involuntary) of each thread, by thread id.
std::map<int, long> thread_switches();
// Resident memory now and its peak, in KiB (VmRSS, VmHWM).
long rss_kib();
long peak_rss_kib();
// Seconds on the monotonic clock.
double now();

// CPU used between construction and sample(), as a share of one core.
class Window {
public:
    Window();
    double seconds() const;
    // process CPU seconds / wall seconds since construction
    double core_share() const;
    // per-thread CPU seconds since construction (threads born later count
    // from zero)
    std::map<int, double> thread_seconds() const;

private:
    double wall0;
    double cpu0;
    std::map<int, double> threads0;
};

}  // namespace meter

#endif
