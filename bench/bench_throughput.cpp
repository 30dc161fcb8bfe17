// Maximum throughput: the controller writes numbered CAN frames as fast as
// the pseudo-terminal takes them; the application drains the CAN queue on
// its event. Reports delivered frames/s, losses and peak resident memory.
//
// Usage: bench_throughput [frames]   (default 1000000)
#include <cstdlib>

#include "meter.h"
#include "pacer.h"
#include "report.h"
#include "session.h"
#include "traffic.h"

int main(int argc, char** argv) {
    const uint32_t total = argc > 1 ? static_cast<uint32_t>(atol(argv[1])) : 1000000u;
    const double target = 20 * traffic::kLineFramesPerSecond;

    long rss_before = meter::rss_kib();
    BenchSession session([=](telksim::Controller& sim) { pacer::flood(pacer::line_of(sim), total); });
    if (!session.ok())
        return 2;
    traffic::Reader reader;
    if (reader.install() != TELK_OK)
        return 2;
    long rss_open = meter::rss_kib();

    const int me = meter::own_thread_id();
    session.sim.go();
    meter::Window window;
    double start = meter::now();
    const traffic::Tally& t = reader.run_until(total - 1, 2000);
    // Up to the last record read, not the idle wait that may follow it.
    double wall = reader.last_read() > start ? reader.last_read() - start : window.seconds();
    double share = window.core_share();
    double rate = t.delivered / wall;
    long peak = meter::peak_rss_kib();

    double reader_s = 0, link_s = 0;
    for (const auto& th : window.thread_seconds())
        (th.first == me ? reader_s : link_s) += th.second;

    printf("maximum throughput: %u frames offered\n", total);
    printf("  delivered %llu in %.2f s = %.0f frames/s (%.1f x line rate)\n",
           (unsigned long long)t.delivered, wall, rate, rate / traffic::kLineFramesPerSecond);
    printf("  lost %llu, out of order %llu, corrupted %llu\n", (unsigned long long)t.lost,
           (unsigned long long)t.misordered, (unsigned long long)t.corrupted);
    printf("  CPU: process %.1f%% of one core; link thread %.1f%%, reader %.1f%%\n", share * 100,
           link_s / wall * 100, reader_s / wall * 100);
    printf("  RSS before session %ld KiB, session open %ld KiB, peak %ld KiB\n", rss_before,
           rss_open, peak);

    bool clean = t.lost == 0 && t.misordered == 0 && t.corrupted == 0 && t.delivered == total;
    bool ok = true;
    ok &= report("2 maximum throughput",
                 format("%.0f frames/s (%.1f x line), %llu lost, %llu corrupted", rate,
                        rate / traffic::kLineFramesPerSecond, (unsigned long long)t.lost,
                        (unsigned long long)t.corrupted),
                 format(">= %.0f frames/s, no loss", target), clean && rate >= target);
    report("6 memory: peak RSS under max throughput",
           format("%ld KiB (%+ld KiB for the session)", peak, rss_open - rss_before), "reported",
           true);
    return ok ? 0 : 1;
}
