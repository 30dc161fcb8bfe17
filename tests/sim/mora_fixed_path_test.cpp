// SPDX-License-Identifier: MIT
// The in-process controller at the fixed device path: this test program
// enters a private mount namespace before anything else, then a controller
// made with the fixed path is what /dev/ttyS0 opens, also after a replug.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixed_path.h"
#include "mora_line.h"
#include "mora_sim.h"

namespace {

const char* namespace_failure = nullptr;

TEST(MoraSimFixedPath, TheFixedPathOpensTheController) {
    if (namespace_failure)
        GTEST_SKIP() << "no private mount namespace here: " << namespace_failure;
    struct stat st;
    if (::stat("/dev/ttyS0", &st) != 0)
        GTEST_SKIP() << "/dev/ttyS0 does not exist here: nothing to bind the controller over";
    morasim::Controller sim("", "/dev/ttyS0");
    ASSERT_EQ(sim.start(), 0) << sim.error();
    {
        MoraLine host("/dev/ttyS0");
        ASSERT_TRUE(host.is_open());
        EXPECT_EQ(host.ask("Hello"), "OK");
    }
    sim.unplug();
    ASSERT_EQ(sim.replug(), 0) << sim.error();
    MoraLine host("/dev/ttyS0");
    ASSERT_TRUE(host.is_open());
    EXPECT_EQ(host.ask("MCBG"), "03");
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the namespace is the whole process's.
    if (simline::enter_private_mount_namespace(&namespace_failure) == 0)
        namespace_failure = nullptr;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
