// SPDX-License-Identifier: MIT
// morad's start-up message when it cannot open the system controller.
#include "morad_fixture.h"

namespace {

// Another program's session is named as the cause, not only the status
// the library also answers for a missing device.
TEST_F(MoradTest, SaysWhenAnotherProgramHoldsTheController) {
    ChildProcess monitor("moractl", {"monitor"});
    ASSERT_TRUE(monitor.wait_stderr("waiting for notices", 20000)) << monitor.err_text();
    ChildProcess daemon("morad", {"--config", config()});
    EXPECT_EQ(daemon.wait_exit(20000), 1) << daemon.err_text();
    EXPECT_TRUE(contains(daemon.err_text(), "opening the system controller failed: mora_init answered "
                                            "MORA_ERR_OPEN_FAILED: another program holds the system controller"))
        << daemon.err_text();
    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait_exit(20000), 0) << monitor.err_text();
}

}  // namespace
