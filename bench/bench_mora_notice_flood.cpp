// SPDX-License-Identifier: MIT
// Notice flood on the platform-control library: the simulated system
// controller sends numbered g-sensor alarm samples at 1,000/s while another
// thread exchanges a query every 10 ms. No query may fail, the alarm ring
// must hold the newest 63 samples afterwards, and the library's CPU (the
// whole process: link thread, notice handler, querying thread) stays small.
//
// Usage: bench_mora_notice_flood [seconds]   (default 10)
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "at_commander.h"
#include "meter.h"
#include "mora.h"
#include "mora_bench.h"
#include "report.h"

namespace {

constexpr unsigned kRate = 1000;
constexpr int kQueryPeriodMs = 10;

// The sample numbers left in the ring, oldest first, read through the
// interface; a value that decodes to no sample number counts as -1.
std::vector<long> drain_ring() {
    const float scale = static_cast<MORASerialPortATCommander*>(mora)->gsensor_scale;
    std::vector<long> numbers;
    mora_gsensor_value_t v;
    while (mora_gsensor_get_alarm_data(&v) == MORA_OK) {
        const long x = std::lround(v.x / scale), y = std::lround(v.y / scale);
        numbers.push_back(x >= 0 && x < 1000 && y >= 0 ? y * 1000 + x : -1);
    }
    return numbers;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    mora_bench::Session session;
    if (!session.ok())
        return 2;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    OSEventHandle alarm{&cond, &mutex};
    if (mora_gsensor_set_arlarm(1) != MORA_OK || mora_gsensor_set_alarm_event(&alarm) != MORA_OK) {
        fprintf(stderr, "alarm capture could not be switched on\n");
        return 2;
    }
    const unsigned count = unsigned(seconds * kRate);

    std::atomic<bool> stop{false};
    long queries = 0, failed = 0;
    meter::Window window;
    std::thread querier([&] {
        float volts;
        while (!stop) {
            ++queries;
            failed += mora_pm_get_voltage(&volts) != MORA_OK;
            std::this_thread::sleep_for(std::chrono::milliseconds(kQueryPeriodMs));
        }
    });
    const bool flooded = session.start_alarm_flood(kRate, count) && session.wait_alarm_flood(seconds * 3 + 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last notices reach the ring
    stop = true;
    querier.join();
    const double share = window.core_share();
    const double wall = window.seconds();

    const std::vector<long> ring = drain_ring();
    bool newest = ring.size() == MORASerialPortATCommander::kAlarmRingSize - 1;
    for (size_t i = 0; newest && i < ring.size(); ++i)
        newest = ring[i] == long(count - ring.size() + i);

    printf("notice flood: %u alarm samples at %u/s%s, %.1f s; %ld queries, %ld failed\n", count, kRate,
           flooded ? "" : " (the flood did not finish)", wall, queries, failed);
    printf("  ring: %zu samples, numbers %ld to %ld\n", ring.size(), ring.empty() ? -1 : ring.front(),
           ring.empty() ? -1 : ring.back());
    printf("  CPU: %.3f%% of one core\n", share * 100);
    bool ok = report("14 mora notice flood: queries", format("%ld of %ld failed", failed, queries), "none fails",
                     flooded && failed == 0 && queries > 0);
    ok &= report("14 mora notice flood: alarm ring",
                 format("%zu samples kept, %s", ring.size(), newest ? "the newest, in order" : "NOT the newest"),
                 "the newest 63", flooded && newest);
    ok &= report("14 mora notice flood: CPU", format("%.3f%% of one core", share * 100), "< 2% of one core",
                 share < 0.02);
    return ok ? 0 : 1;
}
