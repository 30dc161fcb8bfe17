// SPDX-License-Identifier: MIT
// Signal decoding on one core, without I/O: the frames of a real recording
// (the Kona log with its DBC file) and of the J1939 catalogue's groups,
// held in memory, decoded pass after pass; signals per second of the
// thread's CPU time.
//
//   bench_signals_decode [SECONDS]   (default 3 per row)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "candump.h"
#include "meter.h"
#include "report.h"
#include "telksig.h"

namespace {

struct Frame {
    uint32_t id;
    int extended;
    uint8_t length;
    uint8_t data[8];
};

// Decodes the frames until `seconds` of this thread's CPU are used; the
// signals decoded per second of it.
double rate(const telksig_db* db, const std::vector<Frame>& frames, double seconds, unsigned long* signals_out) {
    telksig_value values[256];
    unsigned long signals = 0;
    const double cpu0 = meter::own_thread_cpu();
    double cpu = 0;
    do {
        for (int pass = 0; pass < 16; ++pass)
            for (const Frame& f : frames) {
                size_t n = 0;
                if (telksig_decode(db, f.id, f.extended, f.data, f.length, nullptr, values, 256, &n) == TELKSIG_OK)
                    signals += n;
            }
        cpu = meter::own_thread_cpu() - cpu0;
    } while (cpu < seconds);
    *signals_out = signals;
    return signals / cpu;
}

bool row(const char* name, const telksig_db* db, const std::vector<Frame>& frames, double seconds) {
    unsigned long signals = 0;
    const double per_second = rate(db, frames, seconds, &signals);
    std::printf("%s: %lu signals in %.1f s of CPU, %.1f ns per signal\n", name, signals, seconds,
                1e9 / per_second);
    return report(name, format("%.1f million signals/s (%.1f ns each)", per_second / 1e6, 1e9 / per_second),
                  ">= 20 million signals/s", per_second >= 20e6);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    bool ok = true;

    // The recording: only the frames its DBC file knows, so that the figure
    // is per decoded signal, not per lookup of an unknown identifier.
    telksig_db* car = nullptr;
    telksig_db_new(&car);
    const std::string dbc = std::string(TELK_DATA_DIR) + "/dbc/opendbc/hyundai_can.dbc";
    const std::string log = std::string(TELK_DATA_DIR) + "/can/kona-ev-bcan.candump.log";
    std::vector<Frame> frames;
    std::ifstream in(log);
    if (telksig_db_load(car, dbc.c_str(), 0) == TELKSIG_OK && in) {
        for (std::string line; std::getline(in, line);) {
            candump::Entry e;
            if (!candump::parse_line(line, &e) || !telksig_db_find(car, e.frame.id, e.frame.extended)) continue;
            Frame f{e.frame.id, e.frame.extended, e.frame.length, {}};
            std::copy(e.frame.data, e.frame.data + 8, f.data);
            frames.push_back(f);
        }
        std::printf("Kona log: %zu frames its DBC file knows\n", frames.size());
        ok &= row("19 signals: Kona log with its DBC", car, frames, seconds);
    } else {
        report("19 signals: Kona log with its DBC", "recording not found under " TELK_DATA_DIR, "-", false);
        ok = false;
    }
    telksig_db_free(car);

    // The J1939 catalogue: each of its groups from a few source addresses,
    // with values in range.
    telksig_db* j1939 = nullptr;
    telksig_db_new(&j1939);
    if (telksig_db_load_j1939(j1939, 0) != TELKSIG_OK) {
        report("19 signals: J1939 catalogue", std::string("catalogue not loaded: ") + telksig_j1939_path(), "-", false);
        return 1;
    }
    frames.clear();
    for (size_t i = 0; i < telksig_db_message_count(j1939); ++i) {
        const telksig_message* m = telksig_db_message(j1939, i);
        for (uint8_t source : {0x00, 0x03, 0x17}) {
            Frame f{(telksig_message_id(m) & ~0xFFu) | source, 1, 8, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7F}};
            frames.push_back(f);
        }
    }
    ok &= row("19 signals: J1939 catalogue", j1939, frames, seconds);
    telksig_db_free(j1939);
    return ok ? 0 : 1;
}
