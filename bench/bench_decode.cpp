// SPDX-License-Identifier: MIT
// Decoder and dispatch alone, without I/O: bytes per second through frame
// decoding, checksum, classification and receive dispatch into the queues,
// as the link thread runs them for every received byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame.h"
#include "report.h"
#include "serial_port_commander.h"

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& payload) {
    uint8_t frame[wire::max_frame_size(wire::kMaxPayload)];
    int n = wire::encode_frame(frame, payload.data(), static_cast<int>(payload.size()));
    out.insert(out.end(), frame, frame + n);
}

Bytes can8(uint32_t k) {
    return {0x15, 0x00, 0x98, 0xFE, 0xF1, 0x00, uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16),
            uint8_t(k >> 24), 1, 2, 3, 4};
}

Bytes j1939_64(uint32_t k) {
    Bytes p = {0x06, 0x00, 0x00, 0xFE, 0xCA, 0xFF, 0x00, 0x06};
    for (int i = 0; i < 64; ++i)
        p.push_back(uint8_t(k + i));
    return p;
}

// Every bus message type, and a reply now and then, as a busy vehicle mixes
// them.
Bytes mixed(uint32_t k) {
    switch (k % 8) {
    case 0: return can8(k);
    case 1: return {0x5E, 0x01, 0x00, 0x00, 0x00, 0x07, 0xE8, 0x03, 0x41, 0x0C, uint8_t(k)};
    case 2: return j1939_64(k);
    case 3: return {0x06, 0x00, 0x00, 0xF0, 0x04, 0xFF, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, uint8_t(k)};
    case 4: return {0x2B, 0x00, 0xF1, 0x10, 0x06, 0xDA, 0x02, 0x41, 0x0D, uint8_t(k)};
    case 5: return {0x16, 0x00, 0x80, 0x54, uint8_t(k), 0x00};
    case 6: return {0x09, 0x00, 0x01, 0x0E, uint8_t(k)};
    default: return {0xF2, 0x03, 0x05, 0x00};
    }
}

template <Bytes (*make)(uint32_t)>
Bytes stream(int frames) {
    Bytes out;
    for (int k = 0; k < frames; ++k)
        append(out, make(static_cast<uint32_t>(k)));
    return out;
}

// Takes everything queued, as an application would between two bursts.
void drain(TELKSerialPortCommander& c) {
    telk_can_message_t can;
    telk_j1939_message_t j1939;
    telk_obd2_message_t obd2;
    telk_j1708_message_t j1708;
    telk_j1587_message_t j1587;
    while (c.can_rx.take(&can)) {
    }
    while (c.j1939_rx.take(&j1939)) {
    }
    while (c.obd2_rx.take(&obd2)) {
    }
    while (c.j1708_rx.take(&j1708)) {
    }
    while (c.j1587_rx.take(&j1587)) {
    }
}

void decode_only(benchmark::State& state, const Bytes& bytes) {
    wire::FrameDecoder decoder;
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint8_t b : bytes)
            frames += decoder.feed(b) > 0;
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Decoding plus what the link does with each complete frame: replies are
// stored, bus messages go through the receive callback into their queue.
// The stream holds fewer frames than a queue's capacity, so no record is
// dropped for a full queue; draining happens outside the timed region.
void decode_dispatch(benchmark::State& state, const Bytes& bytes, bool with_event) {
    static TELKSerialPortCommander commander;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    OSEventHandle handle = {&cond, &mutex};
    if (with_event)
        commander.can_rx.set_event(&handle);
    wire::FrameDecoder decoder;
    unsigned char reply[wire::kMaxPayload];
    // The link announces what each read of the device brought; reads take up
    // to 62 bytes.
    constexpr size_t kRead = 62;
    for (auto _ : state) {
        size_t fed = 0;
        for (uint8_t b : bytes) {
            if (++fed % kRead == 0)
                TELKSerialPortCommander::telk_rx_batch_end(&commander);
            int n = decoder.feed(b);
            if (n == 0)
                continue;
            const uint8_t* p = decoder.payload();
            switch (wire::classify(p[0])) {
            case wire::MessageClass::reply:
                memcpy(reply, p, n);
                benchmark::ClobberMemory();
                break;
            case wire::MessageClass::bus:
                TELKSerialPortCommander::telk_rx_callback(&commander, const_cast<uint8_t*>(p), n);
                break;
            case wire::MessageClass::ignored:
                break;
            }
        }
        TELKSerialPortCommander::telk_rx_batch_end(&commander);
        state.PauseTiming();
        drain(commander);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    if (with_event) {
        // A fresh wrapper replaces the one that points at this function's
        // condition variable, which is about to go away.
        static pthread_mutex_t keep_mutex = PTHREAD_MUTEX_INITIALIZER;
        static pthread_cond_t keep_cond = PTHREAD_COND_INITIALIZER;
        static OSEventHandle keep = {&keep_cond, &keep_mutex};
        commander.can_rx.set_event(&keep);
    }
}

const Bytes& can_stream() { static Bytes b = stream<can8>(1000); return b; }
const Bytes& j1939_stream() { static Bytes b = stream<j1939_64>(1000); return b; }
const Bytes& mixed_stream() { static Bytes b = stream<mixed>(1000); return b; }

void BM_decode_can8(benchmark::State& s) { decode_only(s, can_stream()); }
void BM_dispatch_can8(benchmark::State& s) { decode_dispatch(s, can_stream(), false); }
void BM_dispatch_can8_event(benchmark::State& s) { decode_dispatch(s, can_stream(), true); }
void BM_dispatch_j1939_64(benchmark::State& s) { decode_dispatch(s, j1939_stream(), false); }
void BM_dispatch_mixed(benchmark::State& s) { decode_dispatch(s, mixed_stream(), false); }

BENCHMARK(BM_decode_can8);
BENCHMARK(BM_dispatch_can8);
BENCHMARK(BM_dispatch_can8_event);
BENCHMARK(BM_dispatch_j1939_64);
BENCHMARK(BM_dispatch_mixed);

// Console output as usual, plus one result row per dispatch benchmark.
class RowReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                rates.emplace_back(r.benchmark_name(), it->second.value);
        }
    }
    std::vector<std::pair<std::string, double>> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool ok = true;
    for (const auto& r : reporter.rates) {
        double mb = r.second / 1e6;
        bool gated = r.first.find("dispatch") != std::string::npos;
        bool met = report(("3 decode+dispatch: " + r.first.substr(3)).c_str(),
                          format("%.0f MB/s", mb), gated ? ">= 100 MB/s" : "reported",
                          !gated || mb >= 100);
        ok &= met;
    }
    return ok ? 0 : 1;
}
