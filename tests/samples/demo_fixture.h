// SPDX-License-Identifier: MIT
// A sample program on its own terminal, connected to a simulated controller.
#ifndef TESTS_SAMPLES_DEMO_FIXTURE_H
#define TESTS_SAMPLES_DEMO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "pty_process.h"
#include "telk_sim.h"

inline std::string program_path(const std::string& name) {
    return std::string(TELK_BIN_DIR) + "/" + name;
}

class DemoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sim.start(), 0); }
    void TearDown() override { sim.stop(); }

    // Starts the program on the simulated controller and waits for its menu.
    void start(const std::string& program) {
        ASSERT_TRUE(demo.spawn({program_path(program), sim.path()}));
        ASSERT_TRUE(demo.expect("Enter your choice: ")) << demo.output();
    }

    // Types a line, as a person would: the text, then Enter.
    void enter(const std::string& line) { demo.type(line + "\n"); }

    // Back at the menu, waiting for a choice.
    void expect_menu() { ASSERT_TRUE(demo.expect("Enter your choice: ")) << demo.unread(); }

    // Leaves through choice 0 and checks the clean exit.
    void leave() {
        enter("0");
        EXPECT_EQ(demo.wait_exit(), 0) << demo.output();
    }

    telksim::Controller sim;
    PtyProcess demo;  // destroyed first: the program never outlives the controller
};

#endif
