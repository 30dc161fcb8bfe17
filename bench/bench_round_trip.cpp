// SPDX-License-Identifier: MIT
// Request round trip: telk_can_get_speed against a controller that answers
// at once; median and 99th percentile of the call's duration.
//
// Usage: bench_round_trip [calls]   (default 2000)
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "meter.h"
#include "report.h"
#include "session.h"

int main(int argc, char** argv) {
    const int calls = argc > 1 ? atoi(argv[1]) : 2000;
    BenchSession session;
    if (!session.ok() || calls <= 0)
        return 2;

    telk_can_speed speed;
    telk_can_bus_mode mode;
    for (int i = 0; i < 20; ++i)  // warm up caches and the controller
        telk_can_get_speed(0, &speed, &mode);

    std::vector<double> ms;
    ms.reserve(calls);
    int failures = 0;
    for (int i = 0; i < calls; ++i) {
        double t0 = meter::now();
        int rc = telk_can_get_speed(0, &speed, &mode);
        ms.push_back((meter::now() - t0) * 1000);
        failures += rc != TELK_OK;
    }
    std::sort(ms.begin(), ms.end());
    double median = ms[ms.size() / 2];
    double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];

    printf("request round trip: %d calls of telk_can_get_speed, %d failed\n", calls, failures);
    printf("  min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", ms.front(), median, p99,
           ms.back());
    bool ok = true;
    ok &= report("4 request round trip: median", format("%.3f ms (%d failed)", median, failures),
                 "<= 1.5 ms", median <= 1.5 && failures == 0);
    ok &= report("4 request round trip: p99", format("%.3f ms (max %.3f ms)", p99, ms.back()),
                 "<= 3 ms", p99 <= 3.0 && failures == 0);
    return ok ? 0 : 1;
}
