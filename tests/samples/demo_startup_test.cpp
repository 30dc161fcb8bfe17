// SPDX-License-Identifier: MIT
// Start-up and shutdown paths both sample programs share.
#include <gtest/gtest.h>

#include "demo_fixture.h"

namespace {

class DemoStartup : public ::testing::TestWithParam<const char*> {};

TEST_P(DemoStartup, DeviceThatCannotBeOpenedEndsWith255AfterEnter) {
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({program_path(GetParam()), "/nonexistent/ttyTELK"}));
    ASSERT_TRUE(demo.expect("Open path:/nonexistent/ttyTELK\r\n"));
    ASSERT_TRUE(demo.expect("telk_init fail. error code=0x03000001\r\n")) << demo.output();
    ASSERT_TRUE(demo.expect("\r\nPress ENTER to continue. "));
    EXPECT_EQ(demo.wait_exit(300), -1) << "left before Enter";
    demo.type("\n");
    EXPECT_EQ(demo.wait_exit(), 255);
}

TEST_P(DemoStartup, OverlongDevicePathIsRefused) {
    PtyProcess demo;
    ASSERT_TRUE(demo.spawn({program_path(GetParam()), "/dev/" + std::string(251, 'x')}));
    EXPECT_EQ(demo.wait_exit(), 255);
    EXPECT_NE(demo.output().find("Usage:"), std::string::npos) << demo.output();
    EXPECT_EQ(demo.output().find("Open path"), std::string::npos);

    // The longest path that fits is taken as it is.
    PtyProcess fits;
    std::string path = "/dev/" + std::string(250, 'x');
    ASSERT_TRUE(fits.spawn({program_path(GetParam()), path}));
    ASSERT_TRUE(fits.expect("Open path:" + path + "\r\n")) << fits.output();
    ASSERT_TRUE(fits.expect("telk_init fail."));
    fits.type("\n");
    EXPECT_EQ(fits.wait_exit(), 255);
}

// End of input at the menu leaves through the shutdown, closing the library.
TEST_P(DemoStartup, EndOfInputShutsDownCleanly) {
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    {
        PtyProcess demo;
        ASSERT_TRUE(demo.spawn({program_path(GetParam()), sim.path()}));
        ASSERT_TRUE(demo.expect("Enter your choice: ")) << demo.output();
        demo.type("\x04");  // the terminal's end-of-file key
        EXPECT_EQ(demo.wait_exit(), 0) << demo.output();
    }
    sim.stop();
}

INSTANTIATE_TEST_SUITE_P(Programs, DemoStartup, ::testing::Values("j1939_demo", "can_demo"));

}  // namespace
