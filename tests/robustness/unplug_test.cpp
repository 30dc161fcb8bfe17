// SPDX-License-Identifier: MIT
// The controller disappears and comes back under the same device path while
// a session is open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "telk.h"
#include "telk_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class Unplug : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        link = "/tmp/telk-unplug-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        sim = std::make_unique<telksim::Controller>(link);
        ASSERT_EQ(sim->start(), 0);
        ASSERT_EQ(sim->path(), link);
        ASSERT_EQ(telk_init(&link[0]), TELK_OK);
    }
    void TearDown() override {
        if (telk_api_mode == 0)
            telk_deinit();
        sim->stop();
        sim.reset();
        unlink(link.c_str());
    }

    // True once a CAN frame arrives within the time.
    static bool frame_arrives(double within_s) {
        auto t0 = Clock::now();
        telk_can_message_t m;
        while (seconds_since(t0) < within_s) {
            if (telk_can_read(&m) == TELK_OK)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The engine's groups reach the CAN queue (the channel is in CAN mode).
    static bool eventually_frames() { return frame_arrives(3.0); }

    static void drain() {
        telk_can_message_t m;
        while (telk_can_read(&m) == TELK_OK) {
        }
    }

    std::string link;
    std::unique_ptr<telksim::Controller> sim;
};

// Mid-traffic unplug: requests time out; after replug (following an outage
// that spans several reconnect attempts) requests and bus traffic work again
// on the same session.
TEST_F(Unplug, RequestsTimeOutThenEverythingWorksAgainAfterReplug) {
    char version[16];
    ASSERT_EQ(telk_firmware_get_version(version), TELK_OK);
    sim->start_engine(0);
    ASSERT_TRUE(frame_arrives(3.0)) << "no traffic before the unplug";

    sim->unplug();
    EXPECT_EQ(telk_firmware_get_version(version), TELK_ERR_TIMEOUT);
    telk_can_speed speed;
    telk_can_bus_mode mode;
    EXPECT_EQ(telk_can_get_speed(0, &speed, &mode), TELK_ERR_TIMEOUT);
    telk_can_message_t m{};
    m.length = 1;
    m.id = 0x123;
    int rc = telk_can_write(&m);  // queued, or refused when the queue is full
    EXPECT_TRUE(rc == TELK_OK || rc == TELK_ERR_BUSY) << std::hex << rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    drain();

    auto t0 = Clock::now();
    ASSERT_EQ(sim->replug(), 0);
    bool answered = false;
    while (!answered && seconds_since(t0) < 5.0)
        answered = telk_firmware_get_version(version) == TELK_OK;
    EXPECT_TRUE(answered) << "no answer within 5 s of the replug";
    EXPECT_TRUE(frame_arrives(5.0 - seconds_since(t0))) << "no traffic within 5 s of the replug";
    RecordProperty("recovery_seconds", std::to_string(seconds_since(t0)));
    sim->stop_engine();
}

TEST_F(Unplug, DeinitDuringTheOutageReturnsPromptly) {
    sim->unplug();
    // Let the link thread notice and enter its reconnect pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    EXPECT_EQ(telk_deinit(), TELK_OK);
    EXPECT_LT(seconds_since(t0), 3.0);
    EXPECT_EQ(telk_api_mode, -1);
}

// The controller reboots on its own while bus traffic flows: the line stays
// up, the controller waits for a host at its first line rate and sends
// nothing. The session notices (a request times out on a quiet line), runs
// the opening sequence again, and requests and traffic work on the same
// session within a few seconds.
TEST_F(Unplug, AControllerThatRebootsIsReconnectedWithoutANewInit) {
    sim->start_engine(0);
    ASSERT_TRUE(eventually_frames());
    sim->reboot();
    sim->set_firmware_version(3, 1);
    char version[16];
    int rc = TELK_ERR_TIMEOUT;
    auto t0 = Clock::now();
    while (rc != TELK_OK && seconds_since(t0) < 8.0)
        rc = telk_firmware_get_version(version);
    ASSERT_EQ(rc, TELK_OK);
    EXPECT_LT(seconds_since(t0), 4.0);
    EXPECT_STREQ(version, "3.1");
    EXPECT_TRUE(sim->started());
    EXPECT_EQ(sim->line_rate(), 921600u);
    // The rebooted controller is back in plain CAN mode: its frames arrive.
    drain();
    sim->bus_frame({0, 0x321, false, false, {0x01}});
    EXPECT_TRUE(frame_arrives(3.0));
}

}  // namespace
