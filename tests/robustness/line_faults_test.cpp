// SPDX-License-Identifier: MIT
// Damage on the line from the controller: flipped bits, dropped bytes,
// garbage between frames, stalls. Every frame carries a sequence number, so
// the test knows exactly which ones arrived and that each arrived intact.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "sim_session.h"

namespace {

using telksim::CanFrame;
using telksim::LineFaults;

constexpr uint32_t kMarker = 0xFFFFFFFFu;

// Frame number `seq`: the number in data bytes 0 to 3, and an identifier and
// further bytes derived from it, so that any damage that got through would
// show as a mismatch. With `escaped`, the last two bytes are the two values
// that travel escaped (C0, DB), in every frame.
CanFrame sequenced(uint32_t seq, bool escaped) {
    CanFrame f;
    f.channel = static_cast<uint8_t>(seq & 1);
    f.extended = seq % 5 == 0;
    f.id = f.extended ? 0x18F00000u + (seq & 0xFFFF) : 0x100u + seq % 0x600;
    f.data = {static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16), static_cast<uint8_t>(seq >> 8),
              static_cast<uint8_t>(seq),       static_cast<uint8_t>(~seq),      static_cast<uint8_t>(seq * 7),
              static_cast<uint8_t>(escaped ? 0xC0 : seq * 13), static_cast<uint8_t>(escaped ? 0xDB : seq * 29)};
    return f;
}

bool matches(const telk_can_message_t& m, const CanFrame& f) {
    return m.channel == f.channel && m.extended == f.extended && m.remote == 0 && m.id == f.id &&
           m.length == static_cast<int8_t>(f.data.size()) && std::memcmp(m.data, f.data.data(), f.data.size()) == 0;
}

// Sequence number of a received record, or kMarker.
uint32_t seq_of(const telk_can_message_t& m) {
    return static_cast<uint32_t>(m.data[0]) << 24 | static_cast<uint32_t>(m.data[1]) << 16 |
           static_cast<uint32_t>(m.data[2]) << 8 | m.data[3];
}

CanFrame marker() {
    CanFrame f = sequenced(0, false);
    f.channel = 0;
    f.extended = false;
    f.id = 0x7FF;
    f.data = {0xFF, 0xFF, 0xFF, 0xFF};
    return f;
}

class LineFaultsTest : public SimSession {
protected:
    void SetUp() override {
        SimSession::SetUp();
        pthread_cond_init(&cond, nullptr);
        OSEventHandle handle{&cond, &mutex};
        ASSERT_EQ(telk_can_set_event(&handle), TELK_OK);
    }
    void TearDown() override {
        SimSession::TearDown();
        pthread_cond_destroy(&cond);
    }

    // Sends frames 0 to count-1 under the faults, then, on a clean line, a
    // tail of frames (which a damaged frame just before may swallow) and a
    // marker; returns the sequence numbers received up to the marker. Every
    // record must be intact.
    std::vector<uint32_t> run(const LineFaults& faults, uint32_t count, uint32_t tail, bool escaped = false) {
        this->escaped = escaped;
        sim.set_line_faults(faults);
        std::vector<uint32_t> got;
        bool done = false;
        uint32_t next = 0;
        // Gives up once everything is sent and nothing has arrived for 3 s.
        int idle_rounds = 0;
        while (!done && idle_rounds < 30) {
            // Feed in slices and drain in between, so the receive queue
            // never has to hold more than its capacity.
            for (int k = 0; k < 200 && next < count + tail; ++k, ++next) {
                if (next == count)
                    sim.set_line_faults(LineFaults{});
                sim.bus_frame(sequenced(next, escaped));
            }
            if (next == count + tail) {
                sim.bus_frame(marker());
                ++next;
            }
            size_t before = got.size();
            done = drain(&got, 100);
            idle_rounds = next > count + tail && got.size() == before ? idle_rounds + 1 : 0;
        }
        EXPECT_TRUE(done) << "reception stopped after " << got.size() << " frames"
                          << (got.empty() ? "" : ", the last number " + std::to_string(got.back()));
        return got;
    }

    // Reads until the marker or a pause of `ms` without records. The empty
    // test and the wait happen under the event's mutex, so a record stored
    // in between is signalled only once this thread waits.
    bool drain(std::vector<uint32_t>* got, int ms) {
        for (;;) {
            timespec t;
            clock_gettime(CLOCK_REALTIME, &t);
            t.tv_nsec += ms * 1000000L;
            t.tv_sec += t.tv_nsec / 1000000000L;
            t.tv_nsec %= 1000000000L;
            telk_can_message_t m;
            pthread_mutex_lock(&mutex);
            bool have = telk_can_read(&m) == TELK_OK;
            int rc = have ? 0 : pthread_cond_timedwait(&cond, &mutex, &t);
            pthread_mutex_unlock(&mutex);
            if (have) {
                uint32_t seq = seq_of(m);
                if (seq == kMarker && m.id == 0x7FF)
                    return true;
                EXPECT_TRUE(matches(m, sequenced(seq, escaped)))
                    << "damaged record delivered, id " << std::hex << m.id;
                got->push_back(seq);
            } else if (rc == ETIMEDOUT) {
                return false;
            }
        }
    }

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    bool escaped = false;
};

// Longest run of frames one damaged frame can take with it: a length field
// changed to at most 513 makes the decoder read up to that many bytes of the
// following frames (at least 18 bytes each here) before the checksum fails.
constexpr uint32_t kMaxRun = 1 + 513 / 18 + 1;

TEST_F(LineFaultsTest, DamagedFramesCostOnlyThemselvesAndABoundedRunAfter) {
    struct Case {
        const char* name;
        LineFaults faults;
        bool escaped;
    };
    LineFaults flips;
    flips.bit_flip_fraction = 0.01;
    flips.seed = 7;
    LineFaults drops;
    drops.drop_byte_fraction = 0.01;
    drops.seed = 11;
    // Frames that all carry escaped bytes: the rest of a frame dropped at a
    // damaged byte is scanned outside a frame, and an escape byte found there
    // must not cost the next frame, and so on.
    const Case cases[] = {{"bit flips in 1% of frames", flips, false},
                          {"a byte dropped from 1% of frames", drops, false},
                          {"bit flips, every frame with escaped bytes", flips, true},
                          {"dropped bytes, every frame with escaped bytes", drops, true}};
    constexpr uint32_t kCount = 3000, kTail = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got = run(c.faults, kCount, kTail, c.escaped);
        // In order, no duplicates, and gaps only as long as one damaged frame
        // can make them.
        uint32_t expect = 0, runs = 0, lost = 0;
        for (uint32_t seq : got) {
            ASSERT_GE(seq, expect) << "out of order or repeated";
            uint32_t gap = seq - expect;
            EXPECT_LE(gap, kMaxRun) << "frames before " << seq << " lost";
            runs += gap > 0;
            lost += gap;
            expect = seq + 1;
        }
        // The clean tail arrives except what the last damaged frame swallowed.
        EXPECT_GE(expect, kCount + kTail - kMaxRun);
        // About 30 damaged frames are expected; leave room, but a line that
        // loses far more than its damage is broken.
        EXPECT_LE(runs, kCount * 3 / 100);
        EXPECT_LE(lost, kCount / 10);
        EXPECT_GT(runs, 0u) << "the faults were not applied";
    }
}

TEST_F(LineFaultsTest, GarbageAndStallsBetweenFramesLoseNothing) {
    struct Case {
        const char* name;
        LineFaults faults;
        uint32_t count;
    };
    LineFaults garbage;
    garbage.garbage_fraction = 1.0;
    garbage.seed = 3;
    LineFaults stalls;
    stalls.stall_ms = 2;
    const Case cases[] = {{"garbage before every frame", garbage, 3000}, {"a stall before every frame", stalls, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got = run(c.faults, c.count, 0);
        ASSERT_EQ(got.size(), c.count);
        for (uint32_t i = 0; i < c.count; ++i)
            ASSERT_EQ(got[i], i);
    }
}

}  // namespace
