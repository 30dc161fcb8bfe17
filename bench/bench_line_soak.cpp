// SPDX-License-Identifier: MIT
// Line-rate soak: the controller sends 8-byte CAN frames at the line's full
// rate (5,120 frames/s) while the application drains the CAN queue on its
// event. Every frame must arrive, in order, for a small share of one core,
// and resident memory must not grow.
//
// Usage: bench_line_soak [seconds]   (default 30)
#include <cstdlib>
#include <map>

#include "meter.h"
#include "pacer.h"
#include "report.h"
#include "session.h"
#include "traffic.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 30.0;
    const double rate = traffic::kLineFramesPerSecond;
    const uint32_t total = static_cast<uint32_t>(seconds * rate);
    const uint32_t warm = static_cast<uint32_t>(2 * rate);  // memory baseline after 2 s

    BenchSession session([=](telksim::Controller& sim) { pacer::at_rate(pacer::line_of(sim), rate, total); });
    if (!session.ok())
        return 2;
    traffic::Reader reader;
    if (reader.install() != TELK_OK)
        return 2;

    const int me = meter::own_thread_id();
    session.sim.go();
    meter::Window window;
    std::map<int, long> switches0 = meter::thread_switches();
    reader.run_until(warm < total ? warm - 1 : total - 1, 3000);
    long rss_warm = meter::rss_kib();
    const traffic::Tally& t = reader.run_until(total - 1, 3000);
    double share = window.core_share();
    double wall = window.seconds();
    long rss_end = meter::rss_kib();

    double reader_s = 0, link_s = 0;
    for (const auto& th : window.thread_seconds())
        (th.first == me ? reader_s : link_s) += th.second;
    long reader_w = 0, link_w = 0;
    for (const auto& th : meter::thread_switches())
        (th.first == me ? reader_w : link_w) += th.second - switches0[th.first];

    printf("line-rate soak: %u frames at %.0f frames/s over %.1f s\n", total, rate, wall);
    printf("  delivered %llu, lost %llu, out of order %llu, corrupted %llu\n",
           (unsigned long long)t.delivered, (unsigned long long)t.lost,
           (unsigned long long)t.misordered, (unsigned long long)t.corrupted);
    printf("  CPU: process %.3f%% of one core; link thread %.3f%%, reader %.3f%%\n", share * 100,
           link_s / wall * 100, reader_s / wall * 100);
    printf("  wake-ups/s: link thread %.0f (%.1f us CPU each), reader %.0f (%.1f us each)\n",
           link_w / wall, link_w ? link_s / link_w * 1e6 : 0.0, reader_w / wall,
           reader_w ? reader_s / reader_w * 1e6 : 0.0);
    printf("  RSS after 2 s %ld KiB, at end %ld KiB\n", rss_warm, rss_end);

    bool all = t.delivered == total && t.lost == 0 && t.misordered == 0 && t.corrupted == 0;
    bool ok = true;
    ok &= report("1 line-rate soak: delivery",
                 format("%llu/%u delivered in order, %llu lost, %llu corrupted",
                        (unsigned long long)t.delivered, total, (unsigned long long)t.lost,
                        (unsigned long long)t.corrupted),
                 "every frame, in order", all);
    ok &= report("1 line-rate soak: library CPU",
                 format("%.2f%% of one core (link %.2f%%, reader %.2f%%; %.0f + %.0f wake-ups/s)",
                        share * 100, link_s / wall * 100, reader_s / wall * 100, link_w / wall,
                        reader_w / wall),
                 "< 2% of one core", share < 0.02);
    // What one received frame costs the library; bench/run hands it to the
    // peer benchmark, which sets it against another host library's.
    const double us_per_frame = t.delivered ? share * wall / double(t.delivered) * 1e6 : 0.0;
    printf("PERFRAME\t%.3f\n", us_per_frame);
    ok &= report("1 line-rate soak: CPU per frame", format("%.2f us per received frame", us_per_frame),
                 "reported", t.delivered > 0);
    long growth = rss_end - rss_warm;
    ok &= report("6 memory: growth over soak",
                 format("%+ld KiB (%ld -> %ld KiB)", growth, rss_warm, rss_end),
                 "no growth (<= 1 page)", growth <= 4);
    return ok ? 0 : 1;
}
