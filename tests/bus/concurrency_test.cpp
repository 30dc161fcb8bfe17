// SPDX-License-Identifier: MIT
// Several application threads drain the CAN queue while the controller
// floods it and another thread keeps replacing the queue's event handle:
// every record arrives exactly once, whole, and in order for each reader.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bus_support.h"

namespace {

constexpr uint32_t kFrames = 20000;
constexpr uint32_t kBurst = 400;  // well below the 1023 records a queue holds
constexpr int kReaders = 4;

// The frame for a sequence number: the identifier, channel and both data
// words derive from it, so a record mixed from two frames shows.
Bytes frame_for(uint32_t seq) {
    uint32_t check = ~seq ^ 0x5A5A5A5Au;
    uint32_t id = seq & 0x7FF;
    return {0x15, uint8_t(seq & 1), 0x00, 0x00, uint8_t(id >> 8), uint8_t(id),
            uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq),
            uint8_t(check >> 24), uint8_t(check >> 16), uint8_t(check >> 8), uint8_t(check)};
}

bool whole(const telk_can_message_t& m, uint32_t* seq) {
    uint32_t s = (uint32_t(m.data[0]) << 24) | (m.data[1] << 16) | (m.data[2] << 8) | m.data[3];
    uint32_t c = (uint32_t(m.data[4]) << 24) | (m.data[5] << 16) | (m.data[6] << 8) | m.data[7];
    *seq = s;
    return m.length == 8 && m.extended == 0 && m.remote == 0 && m.channel == (s & 1) &&
           m.id == (s & 0x7FF) && c == (~s ^ 0x5A5A5A5Au);
}

struct AppEvent {
    AppEvent() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&cond, nullptr);
        handle = {&cond, &mutex};
    }
    ~AppEvent() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    OSEventHandle handle;
};

using Concurrency = BusSession;

TEST_F(Concurrency, ReadersGetEveryRecordOnceWholeAndInOrder) {
    AppEvent events[4];
    struct CloseFirst {  // the library holds the handles until it closes
        ~CloseFirst() { telk_deinit(); }
    } close_first;

    std::atomic<bool> done{false};
    std::atomic<uint32_t> received{0};
    std::atomic<int> torn{0};
    std::vector<std::vector<uint32_t>> seen(kReaders);

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            telk_can_message_t m;
            while (!done) {
                int rc = telk_can_read(&m);
                if (rc == TELK_ERR_QUEUE_EMPTY) {
                    std::this_thread::yield();
                    continue;
                }
                uint32_t seq;
                if (rc != TELK_OK || !whole(m, &seq))
                    ++torn;
                else
                    seen[r].push_back(seq);
                ++received;
            }
        });
    }
    std::thread replacer([&] {
        for (unsigned i = 0; !done; ++i) {
            EXPECT_EQ(telk_can_set_event(&events[i % 4].handle), TELK_OK);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    for (uint32_t seq = 0; seq < kFrames;) {
        for (uint32_t end = std::min(kFrames, seq + kBurst); seq < end; ++seq)
            sim.send_payload(frame_for(seq));
        // Let the readers catch up so the queue never fills.
        if (!eventually([&] { return received >= seq; }, 10000))
            break;
    }
    done = true;
    for (auto& t : readers)
        t.join();
    replacer.join();

    EXPECT_EQ(torn.load(), 0);
    ASSERT_EQ(received.load(), kFrames);
    std::vector<uint32_t> all;
    for (const auto& v : seen) {
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "a reader got records out of order";
        all.insert(all.end(), v.begin(), v.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(all[i], i) << "lost or duplicated record";
}

}  // namespace
