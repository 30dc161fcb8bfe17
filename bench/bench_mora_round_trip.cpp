// SPDX-License-Identifier: MIT
// Exchange round trip of the platform-control library: mora_pm_get_voltage
// against a simulated system controller that answers at once (a query has
// no pause after its reply); median and 99th percentile of the call.
//
// Usage: bench_mora_round_trip [calls]   (default 2000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "meter.h"
#include "mora.h"
#include "mora_bench.h"
#include "report.h"

int main(int argc, char** argv) {
    const int calls = argc > 1 ? atoi(argv[1]) : 2000;
    mora_bench::Session session;
    if (!session.ok() || calls <= 0)
        return 2;

    float volts = 0;
    for (int i = 0; i < 20; ++i)  // warm up caches and the controller
        mora_pm_get_voltage(&volts);

    std::vector<double> ms;
    ms.reserve(size_t(calls));
    int failures = 0;
    for (int i = 0; i < calls; ++i) {
        const double t0 = meter::now();
        const int rc = mora_pm_get_voltage(&volts);
        ms.push_back((meter::now() - t0) * 1000);
        failures += rc != MORA_OK;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];

    printf("exchange round trip: %d calls of mora_pm_get_voltage, %d failed\n", calls, failures);
    printf("  min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n", ms.front(), median, p99, ms.back());
    bool ok = report("12 mora exchange round trip: median", format("%.3f ms (%d failed)", median, failures),
                     "<= 0.3 ms", median <= 0.3 && failures == 0);
    ok &= report("12 mora exchange round trip: p99", format("%.3f ms (max %.3f ms)", p99, ms.back()), "<= 1 ms",
                 p99 <= 1.0 && failures == 0);
    return ok ? 0 : 1;
}
