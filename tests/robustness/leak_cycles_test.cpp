// SPDX-License-Identifier: MIT
// Session cycles for the leak check: each cycle opens a session on a
// simulated controller, installs (and replaces) event handles, takes traffic
// of every protocol, makes requests, and closes the session with records
// still queued; failed opens and a session whose controller is unplugged are
// among the cycles. CI runs this program under valgrind's memcheck, and the
// address-sanitizer build checks it for leaks at exit; run plainly it checks
// that every cycle works.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>

#include "telk.h"
#include "telk_sim.h"

namespace {

using telksim::Bytes;

// Valgrind slows everything down; wait generously for traffic.
bool eventually(int (*ready)(), int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Handle {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    OSEventHandle h{&cond, &mutex};
};

void install_events(Handle& e) {
    ASSERT_EQ(telk_can_set_event(&e.h), TELK_OK);
    ASSERT_EQ(telk_j1939_set_event(&e.h), TELK_OK);
    ASSERT_EQ(telk_obd2_set_event(&e.h), TELK_OK);
    ASSERT_EQ(telk_j1708_set_event(&e.h), TELK_OK);
    ASSERT_EQ(telk_j1587_set_event(&e.h), TELK_OK);
}

// One record of each protocol; two CAN frames, one of which stays queued.
void traffic(telksim::Controller& sim) {
    sim.send_payload({0x15, 0x00, 0x00, 0x00, 0x01, 0x23, 0x11, 0x22});
    sim.send_payload({0x15, 0x01, 0x98, 0xDB, 0x33, 0xF1, 1, 2, 3, 4, 5, 6, 7, 8});
    sim.send_payload({0x06, 0x00, 0x00, 0xF0, 0x04, 0xFF, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8});
    sim.send_payload({0x2B, 0x00, 0xF1, 0x10, 0x06, 0xDA, 0x02, 0x41, 0x0D});
    sim.send_payload({0x16, 0x00, 0x80, 0x54});
    sim.send_payload({0x09, 0x00, 0x01, 0x0E, 0x55});
}

int j1587_ready() {
    // The J1587 message is sent last: once it is here, all have arrived.
    telk_j1587_message_t m;
    return telk_j1587_read(&m) == TELK_OK;
}

void session_cycle(bool unplug) {
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    std::string path = sim.path();
    ASSERT_EQ(telk_init(&path[0]), TELK_OK);
    EXPECT_EQ(telk_init(&path[0]), TELK_ERR_ALREADY_INITIALIZED);

    Handle first, second;
    install_events(first);
    install_events(second);  // replaces, and frees, the first wrappers

    traffic(sim);
    EXPECT_TRUE(eventually(j1587_ready));
    telk_can_message_t can;
    EXPECT_EQ(telk_can_read(&can), TELK_OK);  // the second CAN frame stays queued

    telk_can_speed speed;
    telk_can_bus_mode mode;
    EXPECT_EQ(telk_can_get_speed(0, &speed, &mode), TELK_OK);
    char version[16];
    EXPECT_EQ(telk_firmware_get_version(version), TELK_OK);
    telk_can_message_t out = {0, 2, 0, 0, 0x123, {0xAA, 0x55}};
    EXPECT_EQ(telk_can_write(&out), TELK_OK);

    if (unplug) {
        // The link notices, closes and keeps retrying; closing the session
        // meanwhile must still free everything.
        sim.unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(telk_deinit(), TELK_OK);
    sim.stop();
}

TEST(LeakCycles, SessionsOpenTrafficAndClose) {
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        session_cycle(cycle == 2);
        ASSERT_FALSE(HasFatalFailure());
    }
}

TEST(LeakCycles, FailedOpensLeaveNothing) {
    char missing[] = "/nonexistent/telk-leak-check-device";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(telk_init(missing), TELK_ERR_PORT_OPEN);

    // A controller that never answers: the open succeeds, the mode query
    // times out and telk_init takes the session down again.
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    sim.set_silent(true);
    std::string path = sim.path();
    EXPECT_EQ(telk_init(&path[0]), TELK_ERR_TIMEOUT);
    EXPECT_EQ(telk_api_mode, -1);
    sim.stop();
}

}  // namespace
