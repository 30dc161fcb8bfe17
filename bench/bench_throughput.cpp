// SPDX-License-Identifier: MIT
// Throughput: the controller writes numbered CAN frames (a) as fast as the
// pseudo-terminal takes them, and (b) paced at 25 times the line rate; the
// application drains the CAN queue on its event. Reports delivered frames/s,
// losses and peak resident memory. The flood shows the ceiling, where the
// queue overflows whenever the reader is scheduled late; the paced run is
// the target: at least 20 times the line rate without losing a frame (the
// pace is set above the target so that the delivered rate, measured up to
// the last record read, has to clear it).
//
// Usage: bench_throughput [flood-frames] [paced-seconds]   (default 1000000 5)
#include <cstdlib>

#include "meter.h"
#include "pacer.h"
#include "report.h"
#include "session.h"
#include "traffic.h"

namespace {

struct Run {
    traffic::Tally tally;
    double rate = 0;      // frames/s up to the last record read
    double share = 0;     // process CPU over that time
    bool ok = false;      // the session opened
};

// rate 0: as fast as the line takes them.
Run receive(uint32_t total, double rate) {
    Run run;
    BenchSession session([=](telksim::Controller& sim) {
        if (rate > 0)
            pacer::at_rate(pacer::line_of(sim), rate, total);
        else
            pacer::flood(pacer::line_of(sim), total);
    });
    traffic::Reader reader;
    if (!session.ok() || reader.install() != TELK_OK)
        return run;
    session.sim.go();
    meter::Window window;
    double start = meter::now();
    run.tally = reader.run_until(total - 1, 2000);
    // Up to the last record read, not the idle wait that may follow it.
    double wall = reader.last_read() > start ? reader.last_read() - start : window.seconds();
    run.rate = run.tally.delivered / wall;
    run.share = window.core_share();
    run.ok = true;
    return run;
}

void print(const char* what, uint32_t total, const Run& r) {
    const traffic::Tally& t = r.tally;
    printf("%s: %u frames offered\n", what, total);
    printf("  delivered %llu = %.0f frames/s (%.1f x line rate), lost %llu, out of order %llu, "
           "corrupted %llu, process CPU %.0f%% of one core\n",
           (unsigned long long)t.delivered, r.rate, r.rate / traffic::kLineFramesPerSecond,
           (unsigned long long)t.lost, (unsigned long long)t.misordered,
           (unsigned long long)t.corrupted, r.share * 100);
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t flood_total = argc > 1 ? static_cast<uint32_t>(atol(argv[1])) : 1000000u;
    const double paced_seconds = argc > 2 ? atof(argv[2]) : 5.0;
    const double target = 20 * traffic::kLineFramesPerSecond;
    const double pace = 25 * traffic::kLineFramesPerSecond;
    const uint32_t paced_total = static_cast<uint32_t>(paced_seconds * pace);

    long rss_before = meter::rss_kib();
    Run flood = receive(flood_total, 0);
    Run paced = receive(paced_total, pace);
    long peak = meter::peak_rss_kib();
    if (!flood.ok || !paced.ok)
        return 2;
    print("flood", flood_total, flood);
    print("paced at 25 x line rate", paced_total, paced);
    printf("  RSS before the sessions %ld KiB, peak %ld KiB\n", rss_before, peak);

    report("2 throughput: flood (ceiling)",
           format("%.0f frames/s (%.0f x line), %llu of %u lost, %llu corrupted", flood.rate,
                  flood.rate / traffic::kLineFramesPerSecond, (unsigned long long)flood.tally.lost,
                  flood_total, (unsigned long long)flood.tally.corrupted),
           "reported", flood.tally.corrupted == 0 && flood.tally.misordered == 0);
    const traffic::Tally& t = paced.tally;
    bool clean = t.delivered == paced_total && t.lost == 0 && t.misordered == 0 && t.corrupted == 0;
    bool ok = report("2 throughput: 20 x line rate",
                     format("%.0f frames/s, %llu/%u delivered, %llu lost, %llu corrupted", paced.rate,
                            (unsigned long long)t.delivered, paced_total,
                            (unsigned long long)t.lost, (unsigned long long)t.corrupted),
                     format(">= %.0f frames/s, no loss", target),
                     clean && paced.rate >= target);
    report("6 memory: peak RSS under throughput runs",
           format("%ld KiB (%ld KiB before the sessions)", peak, rss_before), "reported", true);
    return ok ? 0 : 1;
}
