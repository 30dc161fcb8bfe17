// SPDX-License-Identifier: MIT
// Idle cost: an open session with no traffic; the library's CPU share.
//
// Usage: bench_idle [seconds]   (default 10)
#include <unistd.h>

#include <cstdlib>

#include "meter.h"
#include "report.h"
#include "session.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    BenchSession session;
    if (!session.ok())
        return 2;
    usleep(200000);  // let the opening exchange settle
    meter::Window window;
    usleep(static_cast<useconds_t>(seconds * 1e6));
    double share = window.core_share();
    printf("idle session: %.1f s, %.3f%% of one core\n", window.seconds(), share * 100);
    return report("5 idle session", format("%.3f%% of one core", share * 100), "< 1% of one core",
                  share < 0.01)
               ? 0
               : 1;
}
