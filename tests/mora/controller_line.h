// SPDX-License-Identifier: MIT
// A test fixture: the simulated system controller on /dev/ttyS0 (bound in
// the test program's private mount namespace); the test opens the session,
// and whatever it left open is closed afterwards.
#ifndef TESTS_MORA_CONTROLLER_LINE_H
#define TESTS_MORA_CONTROLLER_LINE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_commander.h"
#include "mora.h"
#include "mora_line.h"
#include "mora_sim.h"

class ControllerLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.start(), 0);
        MORA_BIND_TTYS0(sim.device_path());
    }
    void TearDown() override {
        if (mora_api_mode != -1) {
            mora_api_mode = 0;
            mora_deinit();
        }
        sim.stop();
        mora_test::unbind_ttyS0();
    }
    MORASerialPortATCommander* commander() { return static_cast<MORASerialPortATCommander*>(mora); }
    // The command words the controller received, in order.
    std::vector<std::string> received() { return sim.commands(); }

    morasim::Controller sim;
};

#endif
