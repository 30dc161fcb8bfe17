// SPDX-License-Identifier: MIT
// candump replays through the whole path: simulated controller, framing,
// pseudo-terminal, the library's link and queues, telk_*_read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "candump.h"
#include "sim_session.h"

namespace {

// Takes a candump log from a temporary file through the simulator and the library to the
// application's read call. A test writes the log, registers handle for the message type, starts
// the replay and collects the records with drain(), which sleeps on the same condition variable
// and mutex. The event has to be registered before the replay starts for its wake-ups to reach the
// test.
class ReplayTest : public SimSession {
protected:
    void SetUp() override {
        SimSession::SetUp();
        pthread_cond_init(&cond, nullptr);
        pthread_mutex_init(&mutex, nullptr);
        // The process id and test name keep tests that run at the same time from sharing a log.
        log_path = "/tmp/telk-sim-replay-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    }
    void TearDown() override {
        SimSession::TearDown();
        std::remove(log_path.c_str());
    }

    // The stream closes on return, so the whole log is on disk before a replay opens it.
    void write_log(const std::vector<std::string>& lines) {
        std::ofstream out(log_path);
        for (const std::string& l : lines)
            out << l << "\n";
    }

    // Reads with `read` after every wake-up (and every 10 ms, since a
    // broadcast nobody waits for is lost) until `want` records or a quiet
    // second.
    template <typename T, typename Read>
    std::vector<T> drain(size_t want, Read read) {
        std::vector<T> got;
        auto quiet_since = std::chrono::steady_clock::now();
        // The quiet second restarts with every record. Asking for one more than expected makes the
        // call wait it out, so surplus records show up too.
        while (got.size() < want && std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(1)) {
            pthread_mutex_lock(&mutex);
            timespec ts;
            // pthread_cond_timedwait takes an absolute time, on the realtime clock for a condition
            // variable with default attributes.
            clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_nsec += 10 * 1000 * 1000;
            // Nanoseconds must stay below one second or the wait fails at once: 995,000,000 plus
            // 10,000,000 becomes one second more and 5,000,000.
            if (ts.tv_nsec >= 1000000000) {
                ts.tv_sec++;
                ts.tv_nsec -= 1000000000;
            }
            // The result does not matter: after a signal, a time-out or a spurious wake-up the
            // queue is read alike.
            pthread_cond_timedwait(&cond, &mutex, &ts);
            pthread_mutex_unlock(&mutex);
            T m;
            // One wake-up may stand for several records, so the queue is emptied each time; this
            // can take the result past want.
            while (read(&m) == TELK_OK) {
                got.push_back(m);
                quiet_since = std::chrono::steady_clock::now();
            }
        }
        return got;
    }

    pthread_cond_t cond;
    pthread_mutex_t mutex;
    OSEventHandle handle{&cond, &mutex};
    std::string log_path;
};

struct Expected {
    uint8_t channel;
    const char* frame;  // cansend notation
};

// A failed ASSERT leaves only this helper, so the caller goes on to its next frame.
void expect_frame(const telk_can_message_t& m, const Expected& e) {
    candump::Frame f;
    ASSERT_TRUE(candump::parse_frame(e.frame, &f));
    EXPECT_EQ(m.channel, e.channel) << e.frame;
    EXPECT_EQ(m.id, f.id) << e.frame;
    EXPECT_EQ(m.extended != 0, f.extended) << e.frame;
    EXPECT_EQ(m.remote != 0, f.remote) << e.frame;
    // A remote frame carries no data, so neither length nor bytes are compared. For the others the
    // length is asserted first, which keeps memcmp within the bytes both frames have.
    if (!f.remote) {
        ASSERT_EQ(m.length, f.length) << e.frame;
        EXPECT_EQ(0, memcmp(m.data, f.data, f.length)) << e.frame;
    }
}

TEST_F(ReplayTest, CanLogComesBackFrameByFrame) {
    write_log({
        "(1000.000000) can0 123#1122",
        "(1000.001000) can1 18DB33F1#02010C",
        "(1000.002000) can0 7DF#R",
        "(1000.003000) can0 456#",
        "not a candump line",
        "(1000.004000) can2 111#01",  // a third interface is not replayed
        "(1000.002500) can1 7FF#1122334455667788",
    });
    // In file order: the last entry has an earlier timestamp than the one before it but still
    // comes last.
    const Expected expected[] = {
        {0, "123#1122"}, {1, "18DB33F1#02010C"}, {0, "7DF#R"}, {0, "456#"}, {1, "7FF#1122334455667788"},
    };
    ASSERT_EQ(telk_can_set_event(&handle), TELK_OK);
    EXPECT_EQ(sim.replay_candump(log_path, true), 5);
    auto got = drain<telk_can_message_t>(6, telk_can_read);
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i)
        expect_frame(got[i], expected[i]);
    EXPECT_EQ(sim.replay_candump(log_path + ".missing", false), -1);
}

TEST_F(ReplayTest, J1939LogComesBackAsGroups) {
    ASSERT_EQ(telk_set_mode(TELK_MODE_J1939, TELK_MODE_CAN, TELK_MODE_J1708), TELK_OK);
    // Holds the replay back until the simulator has received the host's 0xF2 frame that follows
    // the mode change.
    ASSERT_TRUE(sim.wait_host_frame(0xF2, nullptr, 5000));
    write_log({
        "(1.000000) can0 0CF00400#F17D7DE02E00FFFF",
        "(1.010000) can0 1CECFF00#200A0002FFCAFE00",  // BAM: 10 bytes of DM1
        "(1.020000) can0 1CEBFF00#0140FF640003856E",
        "(1.030000) can0 1CEBFF00#02000082FFFFFFFF",
        "(1.040000) can0 18EA00F9#E9FE00",
    });
    ASSERT_EQ(telk_j1939_set_event(&handle), TELK_OK);
    sim.replay_candump(log_path, false);
    auto got = drain<telk_j1939_message_t>(4, telk_j1939_read);
    // Five frames make three messages, because the announcement and its two data packets are
    // joined into one.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].pgn, 0xF004u);
    EXPECT_EQ(got[0].length, 8);
    // The priority is in bits 26 to 28 of the identifier: 0x0C >> 2 is 3.
    EXPECT_EQ(got[0].priority, 3);
    EXPECT_EQ(got[1].pgn, 0xFECAu);
    ASSERT_EQ(got[1].length, 10);
    // Seven bytes from the first packet and three from the second, without the sequence numbers
    // and the FF padding.
    const uint8_t dm1[] = {0x40, 0xFF, 0x64, 0x00, 0x03, 0x85, 0x6E, 0x00, 0x00, 0x82};
    EXPECT_EQ(0, memcmp(got[1].data, dm1, 10));
    // EA is below F0, so the identifier's next byte is a destination address and not part of the
    // group number: 18EA00F9 is group EA00 from F9 to 00.
    EXPECT_EQ(got[2].pgn, 0xEA00u);
    EXPECT_EQ(got[2].destination, 0x00);
    EXPECT_EQ(got[2].source, 0xF9);
    EXPECT_EQ(got[2].length, 3);
}

// A recording of a real car's body bus, replayed at ten times its pace (so a
// busy machine's scheduling gaps stay well below what the library's queue of
// 1023 frames covers), while the application drains the queue on each event.
TEST_F(ReplayTest, RecordedVehicleLogArrivesComplete) {
    std::string file = std::string(TELK_DATA_DIR) + "/can/kona-ev-bcan.candump.log";
    if (::access(file.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no recordings at " << TELK_DATA_DIR;
    std::vector<candump::Entry> lines;
    {
        std::ifstream in(file);
        std::string line;
        candump::Entry e;
        while (std::getline(in, line))
            if (candump::parse_line(line, &e))
                lines.push_back(e);
    }
    ASSERT_GT(lines.size(), 10000u);
    ASSERT_EQ(telk_can_set_event(&handle), TELK_OK);
    long replayed = 0;
    // Runs beside drain(), because the log is far longer than the library's queue. replayed is
    // read only after the join.
    std::thread replay([&] { replayed = sim.replay_candump_at(file, 10.0); });
    // At ten times the pace, drain()'s quiet second spans ten seconds of the recording; a longer
    // gap in it would end the reading early.
    auto got = drain<telk_can_message_t>(lines.size() + 1, telk_can_read);
    replay.join();
    EXPECT_EQ(replayed, long(lines.size()));
    ASSERT_EQ(got.size(), lines.size());
    for (size_t i : {size_t(0), lines.size() - 1}) {
        // The interface of the first entry is channel 0, the other one channel 1.
        uint8_t channel = lines[i].ifname == lines[0].ifname ? 0 : 1;
        // The formatted text is a temporary that lives until the call returns, long enough for the
        // pointer in Expected.
        expect_frame(got[i], {channel, candump::format_frame(lines[i].frame).c_str()});
    }
}

}  // namespace
