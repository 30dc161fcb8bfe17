// SPDX-License-Identifier: MIT
// The traffic of the telkd benchmark: CAN frame k carries its number and
// the time it was handed to the simulated controller's line (the low 32
// bits of the monotonic clock in microseconds), so that each client tells
// lost and reordered frames apart and measures each frame's delay.
#ifndef BENCH_TELKD_TRAFFIC_H
#define BENCH_TELKD_TRAFFIC_H

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace telkd_traffic {

constexpr uint32_t kId = 0x01234567;  // 29-bit

inline uint32_t now_us() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u);
}

// The controller's message for frame k (type 0x15, 29-bit identifier).
inline std::vector<uint8_t> payload(uint32_t k, uint32_t sent_us) {
    return {0x15, 0x00, uint8_t(0x80 | kId >> 24), uint8_t(kId >> 16), uint8_t(kId >> 8), uint8_t(kId),
            uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k),
            uint8_t(sent_us >> 24), uint8_t(sent_us >> 16), uint8_t(sent_us >> 8), uint8_t(sent_us)};
}

// What one client saw: frames in order, anything else, and the delays.
struct Tally {
    uint64_t received = 0;
    uint64_t disorder = 0;  // a frame other than the next one
    int64_t last = -1;
    std::vector<uint32_t> delay_us;

    void add(const uint8_t data[8], uint32_t received_us) {
        const uint32_t k = uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
        const uint32_t sent = uint32_t(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
        if (last >= 0 && int64_t(k) != last + 1)
            ++disorder;
        last = k;
        ++received;
        delay_us.push_back(received_us - sent);
    }
};

// The q-quantile (0..1) of the delays, in microseconds.
inline uint32_t quantile(std::vector<uint32_t> v, double q) {
    if (v.empty())
        return 0;
    const size_t i = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(i), v.end());
    return v[i];
}

}  // namespace telkd_traffic

#endif
