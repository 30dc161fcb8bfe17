// SPDX-License-Identifier: MIT
// Test fixture: a simulated controller on a pseudo-terminal and an open
// library session on it.
#ifndef TESTS_SIM_SESSION_H
#define TESTS_SIM_SESSION_H

#include <gtest/gtest.h>

#include <string>

#include "telk.h"
#include "telk_sim.h"

class SimSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.start(), 0);
        path = sim.path();
        ASSERT_EQ(telk_init(&path[0]), TELK_OK);
    }
    void TearDown() override {
        if (telk_api_mode == 0)
            telk_deinit();
        sim.stop();
    }

    telksim::Controller sim;
    std::string path;
};

#endif
