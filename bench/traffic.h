// SPDX-License-Identifier: MIT
// Numbered CAN traffic for the receive benchmarks.
//
// Frame k is a received 29-bit CAN frame (type 0x15) with 8 data bytes that
// carry k, so a reader can tell lost, repeated, reordered and corrupted
// frames apart. Its bytes are chosen so that nothing needs escaping: every
// frame is exactly 18 bytes on the line, the size the line rate is quoted in.
#ifndef BENCH_TRAFFIC_H
#define BENCH_TRAFFIC_H

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "telk.h"

namespace traffic {

constexpr int kFrameBytes = 18;
// 921600 baud at 10 bits per byte, in 18-byte frames.
constexpr double kLineFramesPerSecond = 92160.0 / kFrameBytes;  // 5120

// The payload of frame k, type byte first (14 bytes).
std::vector<uint8_t> payload(uint32_t k);
// Appends the encoded frames first .. first + count - 1 to out.
void append_frames(std::vector<uint8_t>& out, uint32_t first, uint32_t count);
// True when m is exactly what frame k must become; *k receives the number
// the record carries (or stays untouched when it carries none).
bool check(const telk_can_message_t& m, uint32_t* k);

// Counts what the application receives: frames in order, lost (gaps),
// out of order or repeated, and corrupted.
struct Tally {
    uint64_t delivered = 0;
    uint64_t lost = 0;
    uint64_t misordered = 0;
    uint64_t corrupted = 0;
    int64_t last = -1;  // highest frame number seen
    void add(const telk_can_message_t& m);
};

// The application's side: an event handle on the CAN queue and a drain loop
// that reads until the queue is empty and then waits for the next signal.
class Reader {
public:
    Reader();
    ~Reader();
    // Installs the event on the CAN queue; the library's status.
    int install();
    // Drains and waits until frame `last` was read or no frame arrived for
    // idle_ms. Returns the tally so far.
    const Tally& run_until(uint32_t last, int idle_ms);
    const Tally& tally() const { return counts; }
    // Monotonic seconds when a record was last read.
    double last_read() const { return last_read_time; }

private:
    int drain();
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    OSEventHandle handle;
    Tally counts;
    double last_read_time = 0;
};

}  // namespace traffic

#endif
