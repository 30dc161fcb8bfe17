// SPDX-License-Identifier: MIT
// Platform-library session cycles for the leak check: each cycle opens a
// session on the simulated system controller, registers the three events
// and replaces them, takes alarm samples and power-off notices, makes
// queries and closes the session with samples still queued; a silent
// controller and an open that fails on its lock are among the cycles. CI
// runs this program under valgrind's memcheck, and the address-sanitizer
// build checks it for leaks at exit; run plainly it checks that every cycle
// works.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "at_commander.h"
#include "controller_line.h"
#include "mora.h"

namespace {

// Valgrind slows everything down; wait generously for notices.
constexpr int kWaitMs = 10000;

struct Handle {
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    OSEventHandle handle{&cond, &mutex};
};

class MoraLeakCycles : public ControllerLine {};

TEST_F(MoraLeakCycles, SessionsWithNoticesAndReplacedEvents) {
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(mora_init(), MORA_OK);
        Handle first[3], second[3];
        for (Handle* set : {first, second}) {
            ASSERT_EQ(mora_pm_set_ignition_poweroff_event(&set[0].handle), MORA_OK);
            ASSERT_EQ(mora_pm_set_lvp_poweroff_event(&set[1].handle), MORA_OK);
            ASSERT_EQ(mora_gsensor_set_alarm_event(&set[2].handle), MORA_OK);
        }
        ASSERT_EQ(mora_gsensor_set_arlarm(1), MORA_OK);
        for (int i = 0; i < 3; ++i)
            sim.send_alarm_sample(int16_t(i), 2, 3);
        sim.send_power_off(0);
        sim.send_power_off(1);
        float volts;
        EXPECT_EQ(mora_pm_get_voltage(&volts), MORA_OK);  // after the notices on the line
        mora_gsensor_value_t value;
        const auto start = std::chrono::steady_clock::now();
        while (mora_gsensor_get_alarm_data(&value) != MORA_OK &&
               std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kWaitMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(mora_deinit(), MORA_OK);  // with samples still queued
    }
}

TEST_F(MoraLeakCycles, SilentControllersAndFailedOpensLeaveNothing) {
    sim.set_silent(true);
    EXPECT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    EXPECT_EQ(mora_deinit(), MORA_OK);
    // A directory where the command lock's semaphore would be: no session.
    const std::string blocker = std::string("/dev/shm/sem.") + kMoraCommandLockName;
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    EXPECT_EQ(mora_init(), MORA_ERR_OPEN_FAILED);
    rmdir(blocker.c_str());
    sim.set_silent(false);
    EXPECT_EQ(mora_init(), MORA_OK);
    EXPECT_EQ(mora_deinit(), MORA_OK);
}

}  // namespace
