// SPDX-License-Identifier: MIT
#include "pacer.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "traffic.h"

namespace pacer {

namespace {

// Encodes frames 0 to total - 1 in order and hands them to a Sink in bursts. at_rate() works out
// how many are due from the time since its start, so a late wake-up is made up by a larger burst,
// while flood() goes on as soon as the sink returns.
void add_ms(timespec& t, long ms) {
    t.tv_nsec += ms * 1000000L;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        t.tv_sec += 1;
    }
}

double since(const timespec& t0) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) / 1e9;
}

}  // namespace

void at_rate(const Sink& send, double frames_per_second, uint32_t total) {
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    timespec tick = t0;
    uint32_t sent = 0;
    std::vector<uint8_t> bytes;
    while (sent < total) {
        double due_now = since(t0) * frames_per_second;
        // Capped before the conversion, so a large product cannot overflow. At 5,120 frames/s, 5
        // frames are due after 1 ms and 10 after 2 ms.
        uint32_t due = static_cast<uint32_t>(std::min<double>(due_now, total));
        if (due > sent) {
            bytes.clear();
            traffic::append_frames(bytes, sent, due - sent);
            send(bytes);
            sent = due;
        }
        add_ms(tick, 1);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
    }
}

void flood(const Sink& send, uint32_t total) {
    const uint32_t chunk = 256;
    std::vector<uint8_t> bytes;
    for (uint32_t sent = 0; sent < total; sent += chunk) {
        bytes.clear();
        traffic::append_frames(bytes, sent, std::min(chunk, total - sent));
        send(bytes);
    }
}

// The sink holds a reference, so sim must outlive it.
Sink line_of(telksim::Controller& sim) {
    return [&sim](const std::vector<uint8_t>& bytes) { sim.send_raw(bytes); };
}

}  // namespace pacer
