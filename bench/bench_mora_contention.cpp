// SPDX-License-Identifier: MIT
// Contention on the platform-control library: 8 threads of one process
// query the simulated system controller at once for a while. Each thread
// reads the delay of an event of its own, which the controller keeps at a
// value of its own, so an answer meant for another thread's command shows.
// Exchanges per second, the slowest thread's share against a fair share,
// and every answer checked.
//
// Usage: bench_mora_contention [seconds [threads]]   (default 10 s, 8 threads)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "meter.h"
#include "mora.h"
#include "mora_bench.h"
#include "report.h"

namespace {


struct Tally {
    long answered = 0;
    long failed = 0;
    long wrong = 0;  // answered with another event's delay
    int last_error = MORA_OK;
    double slowest_ms = 0;  // the longest call answered
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const int threads_count = argc > 2 ? atoi(argv[2]) : 8;
    if (threads_count < 1 || threads_count > 8)
        return 2;
    mora_bench::Session session;
    if (!session.ok())
        return 2;

    std::atomic<bool> stop{false};
    std::vector<Tally> tallies(threads_count);
    std::vector<std::thread> threads;
    const double t0 = meter::now();
    for (int t = 0; t < threads_count; ++t)
        threads.emplace_back([t, &stop, &tallies] {
            Tally& mine = tallies[size_t(t)];
            while (!stop.load(std::memory_order_relaxed)) {
                unsigned int delay = 0;
                const double t0 = meter::now();
                const int rc = mora_pm_get_event_delay(mora_pm_event(t), &delay);
                if (rc == MORA_OK)
                    mine.slowest_ms = std::max(mine.slowest_ms, (meter::now() - t0) * 1000);
                if (rc != MORA_OK) {
                    ++mine.failed;
                    mine.last_error = rc;
                }
                else if (delay != mora_bench::event_delay(t))
                    ++mine.wrong;
                else
                    ++mine.answered;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& th : threads)
        th.join();
    const double wall = meter::now() - t0;

    long total = 0, failed = 0, wrong = 0, slowest = -1;
    for (const Tally& k : tallies) {
        const long done = k.answered + k.failed + k.wrong;
        total += done;
        failed += k.failed;
        wrong += k.wrong;
        slowest = slowest < 0 ? done : std::min(slowest, done);
    }
    const double fair = double(total) / threads_count;
    const double share = fair > 0 ? double(slowest) / fair : 0;
    printf("contention: %d threads for %.1f s, %ld exchanges (%.0f/s), %ld failed, %ld wrong answers\n", threads_count,
           wall, total, total / wall, failed, wrong);
    for (int t = 0; t < threads_count; ++t)
        printf("  thread %d: %ld answered, %ld failed (last 0x%08x), %ld wrong; slowest call %.1f ms\n", t,
               tallies[size_t(t)].answered, tallies[size_t(t)].failed, unsigned(tallies[size_t(t)].last_error),
               tallies[size_t(t)].wrong, tallies[size_t(t)].slowest_ms);

    bool ok = report("13 mora contention: exchanges", format("%.0f exchanges/s, %ld failed", total / wall, failed),
                     "reported, none failed", failed == 0);
    ok &= report("13 mora contention: slowest thread", format("%.2f of a fair share", share),
                 ">= 0.5 of a fair share", share >= 0.5);
    ok &= report("13 mora contention: answers", format("%ld of %ld for another thread's command", wrong, total),
                 "each for its own command", wrong == 0 && total > 0);
    return ok ? 0 : 1;
}
