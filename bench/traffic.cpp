// SPDX-License-Identifier: MIT
#include "traffic.h"

#include <time.h>

#include "frame.h"

namespace traffic {

namespace {

// Makes CAN frames whose whole content follows from their number k, and checks on arrival that
// they are intact and in order. append_frames() encodes payload(k) for the line; Reader takes
// records from the library, check() recovers k from the data and rebuilds payload(k) to compare,
// and Tally derives losses and misorders from the sequence of numbers. fill() spells out the id's
// bytes itself, so a change to the id or the layout has to be made there and in check() together.
constexpr uint32_t kId = 0x18FEF100;  // extended, bit 31 set on the wire

// Bytes 4..6 of the data: a mix of k kept below 0x80, like bytes 0..3.
uint8_t mix(uint32_t k, int i) { return static_cast<uint8_t>((k * 2654435761u >> (8 * i)) & 0x7F); }

// Six header bytes, the last four being the id with bit 31 set, then eight data bytes. k is stored
// seven bits at a time, lowest first: 300 becomes 0x2C, 0x02, 0, 0, as 44 + 2 * 128 = 300. Numbers
// from 2^28 up do not fit and would wrap.
void fill(std::vector<uint8_t>& p, uint32_t k, uint8_t pad) {
    p = {0x15, 0x00, 0x98, 0xFE, 0xF1, 0x00,
         static_cast<uint8_t>(k & 0x7F), static_cast<uint8_t>((k >> 7) & 0x7F),
         static_cast<uint8_t>((k >> 14) & 0x7F), static_cast<uint8_t>((k >> 21) & 0x7F),
         mix(k, 0), mix(k, 1), mix(k, 2), pad};
}

// Brings the length (payload plus one), the payload and the checksum itself to 0 modulo 256: a sum
// of 0x1A4 gives 0x5C.
uint8_t checksum(const std::vector<uint8_t>& p) {
    unsigned sum = 0;
    unsigned length = static_cast<unsigned>(p.size()) + 1;
    sum += length >> 8;
    sum += length & 0xFF;
    for (uint8_t b : p)
        sum += b;
    return static_cast<uint8_t>(256 - (sum & 0xFF));
}

}  // namespace

std::vector<uint8_t> payload(uint32_t k) {
    // The last data byte (0, 1 or 2) keeps the checksum off the two bytes
    // that would need escaping.
    std::vector<uint8_t> p;
    // Each step of pad lowers the checksum by one, and only two values are refused, so the loop
    // ends by pad 2.
    for (uint8_t pad = 0;; ++pad) {
        fill(p, k, pad);
        uint8_t c = checksum(p);
        if (c != wire::kFrameStart && c != wire::kFrameEscape)
            return p;
    }
}

void append_frames(std::vector<uint8_t>& out, uint32_t first, uint32_t count) {
    // 14 is the size fill() produces, 6 header and 8 data bytes; the buffer has to follow if that
    // changes.
    uint8_t frame[wire::max_frame_size(14)];
    for (uint32_t k = first; k < first + count; ++k) {
        std::vector<uint8_t> p = payload(k);
        int n = wire::encode_frame(frame, p.data(), static_cast<int>(p.size()));
        out.insert(out.end(), frame, frame + n);
    }
}

bool check(const telk_can_message_t& m, uint32_t* k) {
    uint32_t n = m.data[0] | m.data[1] << 7 | m.data[2] << 14 | static_cast<uint32_t>(m.data[3]) << 21;
    *k = n;
    // Rebuilt from the received number, so damage to the number itself shows up as a mismatch in
    // the mixed bytes.
    std::vector<uint8_t> p = payload(n);
    if (m.channel != 0 || m.length != 8 || m.remote != 0 || m.extended != 1 || m.id != kId)
        return false;
    for (int i = 0; i < 8; ++i)
        if (m.data[i] != p[6 + i])
            return false;
    return true;
}

void Tally::add(const telk_can_message_t& m) {
    uint32_t k = 0;
    if (!check(m, &k)) {
        ++corrupted;
        return;
    }
    ++delivered;
    // last is the highest number accepted so far. A repeated or late frame counts as delivered and
    // misordered, and a loss already counted for it is not taken back.
    if (static_cast<int64_t>(k) <= last) {
        ++misordered;
        return;
    }
    // With last = 10, the arrival of 14 adds 3 lost frames: 11, 12 and 13.
    lost += static_cast<uint64_t>(static_cast<int64_t>(k) - last - 1);
    last = k;
}

Reader::Reader() {
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // run_until() takes its deadlines from the monotonic clock; against the default realtime clock
    // they would lie far in the past and the wait would return at once.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
    handle.cond = &cond;
    handle.mutex = &mutex;
}

Reader::~Reader() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

int Reader::install() { return telk_can_set_event(&handle); }

int Reader::drain() {
    int n = 0;
    telk_can_message_t m;
    while (telk_can_read(&m) == TELK_OK) {
        counts.add(m);
        ++n;
    }
    return n;
}

const Tally& Reader::run_until(uint32_t last, int idle_ms) {
    timespec idle_since{};
    clock_gettime(CLOCK_MONOTONIC, &idle_since);
    // Ends once frame last or a later one has been accepted. If the final frames are lost or
    // corrupted, the idle limit below ends the loop instead.
    while (counts.last < static_cast<int64_t>(last)) {
        if (drain() > 0) {
            clock_gettime(CLOCK_MONOTONIC, &idle_since);
            last_read_time = idle_since.tv_sec + idle_since.tv_nsec / 1e9;
            continue;
        }
        // One more look under the application's mutex: the library signals
        // under it, so a record stored after this read cannot slip past the
        // wait below.
        pthread_mutex_lock(&mutex);
        telk_can_message_t m;
        bool got = telk_can_read(&m) == TELK_OK;
        if (got) {
            counts.add(m);
        } else {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            // Waits in slices of 100 ms, so the idle time is checked even if no signal comes; the
            // loop may overrun idle_ms by about one slice.
            until.tv_nsec += 100 * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&cond, &mutex, &until);
        }
        pthread_mutex_unlock(&mutex);
        if (got) {
            clock_gettime(CLOCK_MONOTONIC, &idle_since);
            last_read_time = idle_since.tv_sec + idle_since.tv_nsec / 1e9;
            continue;
        }
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        long waited = (t.tv_sec - idle_since.tv_sec) * 1000L + (t.tv_nsec - idle_since.tv_nsec) / 1000000L;
        if (waited >= idle_ms)
            break;
    }
    return counts;
}

}  // namespace traffic
