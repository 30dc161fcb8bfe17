// SPDX-License-Identifier: MIT
// Receive path end to end: bus messages the controller forwards are decoded
// into records, queued per protocol, signalled on the application's event
// handle and read back oldest first.
#include <gmock/gmock.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bus_support.h"

using ::testing::ElementsAre;

namespace {

// Appends count bytes that rise by one from first, so a record with shifted or missing data bytes
// shows in the values. Eight bytes from 0xA0 end in 0xA7. The vector is taken by value, so the
// caller's copy stays as it was, and a count of 0 adds nothing.
Bytes with_data(Bytes fixed, int count, uint8_t first = 0) {
    for (int i = 0; i < count; ++i)
        fixed.push_back(static_cast<uint8_t>(first + i));
    return fixed;
}

using Receive = BusSession;

// Each case sends one payload and reads one record from the queue of its protocol, so the queue is
// empty again before the next case. A case that leaves a record unread would make a later case of
// the same protocol read the wrong one.
TEST_F(Receive, MessagesAreDecodedIntoTheirRecords) {
    struct Case {
        const char* name;
        Bytes payload;
        // The check returns void because the ASSERT macros leave their function with a plain
        // return.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"CAN 11-bit data frame", {0x15, 0x00, 0x00, 0x00, 0x01, 0x23, 0x11, 0x22},
         [] {
             telk_can_message_t m;
             ASSERT_EQ(read_within(telk_can_read, &m), TELK_OK);
             EXPECT_EQ(m.channel, 0);
             EXPECT_EQ(m.extended, 0);
             EXPECT_EQ(m.remote, 0);
             // The identifier is big-endian in bytes 2 to 5: 00 00 01 23 gives 0x123. The payload
             // has 8 bytes and the fixed part takes 6, which leaves a length of 2.
             EXPECT_EQ(m.id, 0x123u);
             EXPECT_EQ(m.length, 2);
             // The record was not initialised before the read, so the six zeros must have come
             // from the library.
             EXPECT_THAT(m.data, ElementsAre(0x11, 0x22, 0, 0, 0, 0, 0, 0));
         }},
        {"CAN 29-bit data frame, 8 bytes", with_data({0x15, 0x01, 0x98, 0xDB, 0x33, 0xF1}, 8, 0xA0),
         [] {
             telk_can_message_t m;
             ASSERT_EQ(read_within(telk_can_read, &m), TELK_OK);
             EXPECT_EQ(m.channel, 1);
             // The top bit of the identifier word marks a 29-bit frame and is removed from the
             // identifier: 0x98DB33F1 becomes 0x18DB33F1 with extended set.
             EXPECT_EQ(m.extended, 1);
             EXPECT_EQ(m.id, 0x18DB33F1u);
             EXPECT_EQ(m.length, 8);
             EXPECT_EQ(m.data[7], 0xA7);
         }},
        {"CAN remote frame", {0x5E, 0x00, 0x07, 0x00, 0x00, 0x07, 0xDF},
         [] {
             telk_can_message_t m;
             ASSERT_EQ(read_within(telk_can_read, &m), TELK_OK);
             // Type 0x5E has a remote byte between the channel and the identifier. Its value 0x07
             // is reported as the flag 1, and the identifier starts one byte later than in type
             // 0x15.
             EXPECT_EQ(m.remote, 1);
             EXPECT_EQ(m.extended, 0);
             EXPECT_EQ(m.id, 0x7DFu);
             EXPECT_EQ(m.length, 0);
         }},
        {"CAN type 0x5E with a zero remote byte", {0x5E, 0x01, 0x00, 0x80, 0x00, 0x00, 0x05, 0x42},
         [] {
             telk_can_message_t m;
             ASSERT_EQ(read_within(telk_can_read, &m), TELK_OK);
             // The type alone does not make a frame remote. With a zero remote byte the frame
             // keeps its data: the word 0x80000005 gives extended 1 and identifier 5, and the byte
             // 0x42 after it is the data.
             EXPECT_EQ(m.remote, 0);
             EXPECT_EQ(m.extended, 1);
             EXPECT_EQ(m.id, 5u);
             EXPECT_EQ(m.length, 1);
             EXPECT_EQ(m.data[0], 0x42);
         }},
        {"J1939 group", with_data({0x06, 0x00, 0x00, 0xF0, 0x04, 0xFF, 0x00, 0x03}, 8, 0x10),
         [] {
             telk_j1939_message_t m;
             ASSERT_EQ(read_within(telk_j1939_read, &m), TELK_OK);
             EXPECT_EQ(m.channel, 0);
             // The PGN is the three bytes after the channel, 00 F0 04, followed by destination,
             // source and priority, one byte each.
             EXPECT_EQ(m.pgn, 0xF004u);
             EXPECT_EQ(m.destination, 0xFF);
             EXPECT_EQ(m.source, 0x00);
             EXPECT_EQ(m.priority, 3);
             EXPECT_EQ(m.length, 8);
             EXPECT_EQ(m.data[0], 0x10);
             EXPECT_EQ(m.data[8], 0) << "bytes beyond length are zero";
         }},
        {"J1939 group of 64 bytes on the second data page",
         with_data({0x06, 0x01, 0x01, 0xEF, 0x21, 0x21, 0x80, 0x07}, 64),
         [] {
             telk_j1939_message_t m;
             ASSERT_EQ(read_within(telk_j1939_read, &m), TELK_OK);
             // The PGN is kept as received, 01 EF 21, with the destination still in its low byte,
             // although 0x21 also arrives in the destination byte.
             EXPECT_EQ(m.pgn, 0x1EF21u);
             EXPECT_EQ(m.length, 64);
             EXPECT_EQ(m.data[63], 63);
         }},
        {"OBD-II answer", {0x2B, 0x01, 0xF1, 0x10, 0x06, 0xDA, 0x41, 0x0C, 0x1A, 0xF8},
         [] {
             telk_obd2_message_t m;
             ASSERT_EQ(read_within(telk_obd2_read, &m), TELK_OK);
             EXPECT_EQ(m.channel, 1);
             // The bytes after the channel are target, source, priority and format, in that order;
             // the data begins at byte 6.
             EXPECT_EQ(m.target, 0xF1);
             EXPECT_EQ(m.source, 0x10);
             EXPECT_EQ(m.priority, 6);
             EXPECT_EQ(m.format, 0xDA);
             EXPECT_EQ(m.length, 4);
             EXPECT_EQ(m.data[3], 0xF8);
         }},
        {"J1708 message", {0x16, 0x00, 0x80, 0x54, 0x00},
         [] {
             telk_j1708_message_t m;
             ASSERT_EQ(read_within(telk_j1708_read, &m), TELK_OK);
             // The forwarded message has no priority byte, so the record reports 0. Everything
             // after the channel is data, which gives a length of 3 with the 0x80 counted.
             EXPECT_EQ(m.priority, 0);
             EXPECT_EQ(m.length, 3);
             EXPECT_THAT(std::vector<uint8_t>(m.data, m.data + 4), ElementsAre(0x80, 0x54, 0x00, 0));
         }},
        {"J1587 parameter", {0x09, 0x00, 0x01, 0x0E, 0x55},
         [] {
             telk_j1587_message_t m;
             ASSERT_EQ(read_within(telk_j1587_read, &m), TELK_OK);
             // The PID takes two bytes, high byte first: 01 0E is 0x10E, or 270. As with J1708
             // there is no priority on the wire and the record shows 0.
             EXPECT_EQ(m.pid, 0x10Eu);
             EXPECT_EQ(m.length, 1);
             EXPECT_EQ(m.data[0], 0x55);
             EXPECT_EQ(m.priority, 0);
         }},
    };
    // A failed ASSERT in a check leaves that lambda and not the test, so the remaining cases still
    // run. The trace names the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.send_payload(c.payload);
        c.check();
    }
}

// Per message type: the fixed part, the room of the record's data and how
// to read one record back within some time (its length, or -1 for nothing
// queued).
struct Layout {
    uint8_t type;
    // Counts the type byte too: the 6 of type 0x15 is type, channel and four identifier bytes.
    int fixed;
    int room;
    // A plain function pointer, so that record types with different structs fit in one table.
    int (*read_length)(int ms);
};

// The read function is a template argument rather than a parameter, so each instance has the plain
// int(int) signature that Layout stores.
template <typename T, int (*Read)(T*)>
int length_of_next(int ms) {
    T m;
    // With ms at 0 the queue is still polled at least once, which makes it a check for an empty
    // queue. An error from the read gives -1 as well.
    if (read_within(Read, &m, ms) != TELK_OK)
        return -1;
    return m.length;
}

// Tries the sizes on both sides of what a record accepts, for each message type. The two malformed
// payloads go first so that the good one after them marks the point where they have been handled.
TEST_F(Receive, ShortAndOversizedPayloadsAreDropped) {
    const Layout layouts[] = {
        {0x15, 6, 8, length_of_next<telk_can_message_t, telk_can_read>},
        {0x5E, 7, 8, length_of_next<telk_can_message_t, telk_can_read>},
        {0x06, 8, 64, length_of_next<telk_j1939_message_t, telk_j1939_read>},
        {0x2B, 6, 64, length_of_next<telk_obd2_message_t, telk_obd2_read>},
        {0x16, 2, 24, length_of_next<telk_j1708_message_t, telk_j1708_read>},
        {0x09, 4, 24, length_of_next<telk_j1587_message_t, telk_j1587_read>},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(int(l.type));
        // The type byte plus fixed - 2 more is one byte short of the fixed part: 5 bytes instead
        // of 6 for type 0x15.
        sim.send_payload(with_data({l.type}, l.fixed - 2));      // fixed part cut short
        // For type 0x15 this is 1 + 5 + 9 = 15 bytes, so 9 data bytes for a record with room for
        // 8. The message must be dropped whole, not cut to fit.
        sim.send_payload(with_data({l.type}, l.fixed - 1 + l.room + 1));  // one data byte too many
        sim.send_payload(with_data({l.type}, l.fixed - 1 + l.room));      // just fits
        // Frames are delivered in order: once the last one is read, the
        // malformed ones before it have been dealt with.
        EXPECT_EQ(l.read_length(3000), l.room);
        // Had a malformed payload been queued, the read above would have returned it and the good
        // record would still be here.
        EXPECT_EQ(l.read_length(0), -1);
    }
}

TEST_F(Receive, FullQueueKeepsTheOldestAndDropsTheNewest) {
    // The number of unread records each queue holds. Ten more than that are sent to each, and
    // those ten must be lost.
    constexpr int kCanUnread = 1023, kJ1708Unread = 511;
    // The identifier carries the sequence number. The highest, 1032 or 0x408, still fits in 11
    // bits, so it arrives unchanged.
    for (int i = 0; i < kCanUnread + 10; ++i)
        sim.send_payload({0x15, 0x00, 0x00, 0x00, uint8_t(i >> 8), uint8_t(i)});
    // The two data bytes carry the sequence number, high byte first, to be put together again when
    // the records are read.
    for (int i = 0; i < kJ1708Unread + 10; ++i)
        sim.send_payload({0x16, 0x00, uint8_t(i >> 8), uint8_t(i)});
    // The J1587 queue is fed after both: once its record is readable, every
    // frame before it has been delivered.
    sim.send_payload({0x09, 0x00, 0x00, 0x01, 0x00});
    telk_j1587_message_t marker;
    ASSERT_EQ(read_within(telk_j1587_read, &marker), TELK_OK);

    telk_can_message_t can;
    // These reads do not wait: the marker has shown that the CAN frames were delivered.
    // Identifiers 0 to 1022 in order mean that the oldest were kept.
    for (int i = 0; i < kCanUnread; ++i) {
        ASSERT_EQ(telk_can_read(&can), TELK_OK) << i;
        ASSERT_EQ(can.id, unsigned(i));
    }
    // A value that no frame above carried, so a write by the failing read would show.
    can.id = 0xBAD;
    EXPECT_EQ(telk_can_read(&can), TELK_ERR_QUEUE_EMPTY);
    EXPECT_EQ(can.id, 0xBADu) << "record touched by an empty read";

    telk_j1708_message_t j;
    for (int i = 0; i < kJ1708Unread; ++i) {
        ASSERT_EQ(telk_j1708_read(&j), TELK_OK) << i;
        // Record 300, for example, was sent as 0x01 0x2C and reads back as 1 * 256 + 44.
        ASSERT_EQ(j.data[0] * 256 + j.data[1], i);
    }
    EXPECT_EQ(telk_j1708_read(&j), TELK_ERR_QUEUE_EMPTY);

    // Drained, the queue takes messages again.
    sim.send_payload({0x15, 0x00, 0x00, 0x00, 0x07, 0x77});
    // This frame has no marker behind it, so the read has to wait for it to arrive.
    ASSERT_EQ(read_within(telk_can_read, &can), TELK_OK);
    EXPECT_EQ(can.id, 0x777u);
}

// Counts wake-ups on one application event handle. The waiter holds the
// handle's mutex except while it waits, so it sees at least the first of any
// run of broadcasts (later ones may come while it re-takes the mutex).
class BroadcastCounter {
public:
    // Returns once the waiter is blocked in its wait, so a broadcast sent straight after
    // construction is counted. The constructor holds the mutex while it starts the thread; the
    // waiter can set its flag only when the constructor waits, and gives the mutex back only by
    // waiting itself.
    BroadcastCounter() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&cond, nullptr);
        handle.cond = &cond;
        handle.mutex = &mutex;
        pthread_mutex_lock(&mutex);
        waiter = std::thread([this] { wait_loop(); });
        // The loop covers a spurious wake-up and a waiter that has not run yet.
        while (!waiting)
            pthread_cond_wait(&cond, &mutex);
        pthread_mutex_unlock(&mutex);
    }
    // The flag is set under the mutex, so the waiter is either waiting and gets the broadcast, or
    // sees the flag before it waits again. The mutex has to be released before the join, because
    // the waiter needs it to finish, and both objects must outlive the thread.
    ~BroadcastCounter() {
        pthread_mutex_lock(&mutex);
        stop = true;
        pthread_cond_broadcast(&cond);
        pthread_mutex_unlock(&mutex);
        waiter.join();
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    int count() {
        pthread_mutex_lock(&mutex);
        int n = wakeups;
        pthread_mutex_unlock(&mutex);
        return n;
    }
    // Points at the mutex and condition of this object, so the object must stay in place until the
    // library has let go of the handle.
    OSEventHandle handle;

private:
    // Holds the mutex from the first line to the last except inside the wait, which is why the
    // flags and the counter need no atomics.
    void wait_loop() {
        pthread_mutex_lock(&mutex);
        waiting = true;
        pthread_cond_broadcast(&cond);  // release the constructor
        while (!stop) {
            pthread_cond_wait(&cond, &mutex);
            // The destructor's own broadcast is not counted. The one above that releases the
            // constructor is not either, since this thread was not waiting yet.
            if (!stop)
                ++wakeups;
        }
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::thread waiter;
    bool waiting = false;
    bool stop = false;
    int wakeups = 0;
};

TEST_F(Receive, AReplacedEventHandleIsNoLongerSignalled) {
    BroadcastCounter first, second;
    // The library holds the handles until the session closes, so close it
    // before the handles go away, however the test ends.
    struct CloseFirst {
        // Locals are destroyed in reverse order, so this one, declared after the counters, closes
        // the session before they go. That also holds when a failed ASSERT leaves the test early.
        ~CloseFirst() { telk_deinit(); }
    } close_first;
    const Bytes group = with_data({0x06, 0x00, 0x00, 0xF0, 0x04, 0xFF, 0x00, 0x03}, 8);
    // Reads back as many groups as it sent, so the J1939 queue is empty again for the next call.
    auto deliver_groups = [&](int n) {
        for (int i = 0; i < n; ++i)
            sim.send_payload(group);
        telk_j1939_message_t m;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(read_within(telk_j1939_read, &m), TELK_OK);
        // The broadcast follows the queueing of a record by a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };

    ASSERT_EQ(telk_j1939_set_event(&first.handle), TELK_OK);
    deliver_groups(3);
    // One is all that can be asked for, since several broadcasts may pass while the waiter takes
    // the mutex again. It is an ASSERT because an unchanged count later means nothing unless this
    // handle was signalled before.
    ASSERT_GE(first.count(), 1);

    ASSERT_EQ(telk_j1939_set_event(&second.handle), TELK_OK);
    // Taken after the replacement, so that signals from the first delivery are already in the
    // number.
    const int first_before = first.count();
    deliver_groups(5);
    EXPECT_GE(second.count(), 1);
    EXPECT_EQ(first.count(), first_before);

    // Only the queue with the handle is signalled.
    const int second_before = second.count();
    // A CAN frame goes to a different queue, which has no handle in this test.
    sim.send_payload({0x15, 0x00, 0x00, 0x00, 0x01, 0x23});
    telk_can_message_t can;
    ASSERT_EQ(read_within(telk_can_read, &can), TELK_OK);
    // Gives a stray broadcast time to be counted before the comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(second.count(), second_before);
}

// An application may hold its event mutex while it installs a handle, as
// the link thread signals: neither waits for the other.
TEST_F(Receive, InstallingAHandleWhileHoldingItsMutexDoesNotDeadlock) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    OSEventHandle handle = {&cond, &mutex};
    struct CloseFirst {
        ~CloseFirst() { telk_deinit(); }
    } close_first;
    ASSERT_EQ(telk_can_set_event(&handle), TELK_OK);

    std::atomic<bool> done{false};
    std::thread application([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            pthread_mutex_lock(&mutex);
            // Called with the mutex held, while the link thread may want the same mutex to
            // broadcast. If that thread kept a lock this call needs while waiting for the mutex,
            // both would stop for good.
            telk_can_set_event(&handle);
            pthread_mutex_unlock(&mutex);
        }
        done = true;
    });
    // A deadlock leaves nothing to clean up: end the program.
    std::thread watchdog([&] {
        // Far above the 1.5 seconds the application thread runs, so a slow machine is not taken
        // for a deadlock.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            fprintf(stderr, "the application's thread and the link thread wait for each other\n");
            // Ends the process without running destructors or joining threads, either of which
            // could hang on the blocked pair.
            std::_Exit(1);
        }
    });
    const std::vector<Bytes> burst(50, Bytes{0x15, 0x00, 0x00, 0x00, 0x01, 0x23, 0x11});
    telk_can_message_t m;
    while (!done) {
        sim.send_payloads(burst);
        // Draining after every burst keeps room in the queue, so new records keep arriving and the
        // handle keeps being signalled.
        while (telk_can_read(&m) == TELK_OK) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    watchdog.join();
    application.join();
}

// The session is open and nothing has been sent to it, so a null record pointer must be found
// before the queue is looked at: the answer is not TELK_ERR_QUEUE_EMPTY.
TEST_F(Receive, EventArgumentsAreChecked) {
    EXPECT_EQ(telk_can_set_event(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_j1939_set_event(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_obd2_set_event(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_j1708_set_event(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_j1587_set_event(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_can_read(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_j1939_read(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_obd2_read(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_j1708_read(nullptr), TELK_ERR_INVALID_PARAMETER);
    EXPECT_EQ(telk_j1587_read(nullptr), TELK_ERR_INVALID_PARAMETER);
}

TEST_F(Receive, ANewSessionStartsWithEmptyQueues) {
    sim.send_payload({0x15, 0x00, 0x00, 0x00, 0x01, 0x23});
    sim.send_payload({0x09, 0x00, 0x00, 0x01, 0x00});
    telk_j1587_message_t marker;
    ASSERT_EQ(read_within(telk_j1587_read, &marker), TELK_OK);  // the CAN frame is queued too

    // The CAN record is left unread on purpose. If closing and opening again kept the queue, the
    // read at the end would return it.
    ASSERT_EQ(telk_deinit(), TELK_OK);
    ASSERT_EQ(telk_init(&path[0]), TELK_OK);
    telk_can_message_t can;
    EXPECT_EQ(telk_can_read(&can), TELK_ERR_QUEUE_EMPTY);
}

}  // namespace
