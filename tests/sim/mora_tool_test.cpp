// SPDX-License-Identifier: MIT
// The mora-sim program: a program run with --run reaches the simulated
// controller on the fixed device path, as root and as an ordinary user,
// while the machine's own device stays untouched; state options, --print,
// the notice signals, bad command lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_program.h"
#include "mora_line.h"

namespace {

// Runs mora-sim as a child process and judges it by its output lines, its exit status and the
// terminal it offers. The first output line is the terminal's path or link, so tests read it
// before opening the line or collecting the rest. With --run, the helper's output arrives on the
// same pipe as that of --print, so those lines are looked up by content and not by position.
// Output is read to its end before waiting for the exit, since a child blocked on a full pipe
// would never finish.
const std::string kSim = std::string(TELK_BIN_DIR) + "/mora-sim";
const std::string kHello = std::string(TELK_BIN_DIR) + "/mora_hello";
const char kDevice[] = "/dev/ttyS0";

using Program = ChildProgram;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

// Together these identify the node behind a path: a file bound over it would show another file
// system or inode, and rdev tells which device it is.
struct DeviceId {
    dev_t dev, rdev;
    ino_t ino;
    bool operator==(const DeviceId& o) const { return dev == o.dev && rdev == o.rdev && ino == o.ino; }
};

bool device_id(DeviceId* id) {
    struct stat st;
    if (::stat(kDevice, &st) != 0)
        return false;
    *id = {st.st_dev, st.st_rdev, st.st_ino};
    return true;
}

// Runs the greeting helper through mora-sim --run (prefixed by `as`, e.g. a
// user switch) and checks what it saw and that the machine's device is the
// same before and after.
void greets_through_the_fixed_path(std::vector<std::string> as) {
    DeviceId before, after;
    if (!device_id(&before))
        GTEST_SKIP() << kDevice << " does not exist here: nothing to bind the controller over";
    std::vector<std::string> args = as;
    // --print makes the simulator write the "Hello" it receives, and "{}" becomes the terminal's
    // path, which the helper echoes as "arg ...".
    for (const std::string& a : {kSim, std::string("--print"), std::string("--run"), kHello, std::string("{}")})
        args.push_back(a);
    Program sim(args);
    std::string pty = sim.line();
    EXPECT_EQ(pty.compare(0, 9, "/dev/pts/"), 0) << pty;
    std::vector<std::string> lines = sim.rest();
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_TRUE(contains(lines, "arg " + pty)) << "{} is the pseudo-terminal's path";
    EXPECT_TRUE(contains(lines, "Hello")) << "the controller heard the greeting";
    EXPECT_TRUE(contains(lines, "reply OK")) << "the program reached the controller";
    // This stat runs in the test's own mount namespace, where the bind made for the child must not
    // show.
    ASSERT_TRUE(device_id(&after));
    EXPECT_TRUE(before == after) << kDevice << " outside the namespace changed";
}

TEST(MoraSimProgram, RunReachesTheControllerOnTheFixedPath) { greets_through_the_fixed_path({}); }

TEST(MoraSimProgram, RunReachesTheControllerAsAnOrdinaryUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to an ordinary user needs root; the test above ran as one";
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv is not installed";
    // setpriv runs the command that follows its options, so this list works as a prefix to any
    // program.
    std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> help = nobody;
    help.insert(help.end(), {kSim, "--help"});
    // Tried first with --help, so that a build tree closed to this user is not mistaken for a
    // failure of the simulator.
    if (Program(help).wait() != 0)
        GTEST_SKIP() << "an ordinary user cannot run the programs of this build tree (a folder above it is closed)";
    // An ordinary user can mount only inside a user namespace of its own, so the same step is
    // probed with unshare. Where unshare is absent the probe is skipped and the test goes ahead.
    std::vector<std::string> probe = nobody;
    probe.insert(probe.end(), {"/usr/bin/unshare", "--user", "--mount", "true"});
    if (::access("/usr/bin/unshare", X_OK) == 0 && Program(probe).wait() != 0)
        GTEST_SKIP() << "unprivileged user namespaces are disabled on this machine";
    greets_through_the_fixed_path(nobody);
}

// Where the device cannot be bound, the command is not run at all.
TEST(MoraSimProgram, RunRefusesWhenTheBindFails) {
    Program sim({kSim, "--at", "/nonexistent/ttyS0", "--run", kHello});
    // Takes the path line off the output; anything left in rest() would have come from the helper.
    sim.line();
    EXPECT_TRUE(sim.rest().empty());
    // Distinct from the helper's own 0 and 1, so a caller can tell that the command never ran.
    EXPECT_EQ(sim.wait(), 127);
}

TEST(MoraSimProgram, StateOptionsAndNoticeSignals) {
    // The process id keeps test runs at the same time from sharing a link.
    std::string link = "/tmp/mora-sim-test-" + std::to_string(::getpid());
    Program sim({kSim, "--link", link, "--power-mode", "2", "--voltage", "13.068", "--ignition", "off",
                 "--no-gsensor", "--print"});
    ASSERT_EQ(sim.line(), link);
    MoraLine host(link);
    ASSERT_TRUE(host.is_open());
    EXPECT_EQ(host.ask("MCBG"), "02");
    EXPECT_EQ(host.ask("MCVG"), "04B0");  // 1200 counts of 0.01089 V
    EXPECT_EQ(host.ask("IGNG"), "OFF");
    EXPECT_EQ(host.ask("GSO"), "ERR-G02");
    EXPECT_EQ(host.ask("\x1b[2J"), "ERR-C01");
    // Commands are printed in the order sent. The escape byte appears as the four characters \x1B,
    // so it cannot act on a terminal showing the output.
    for (const char* printed : {"MCBG", "MCVG", "IGNG", "GSO", "\\x1B[2J"})
        EXPECT_EQ(sim.line(), printed);
    sim.signal(SIGRTMIN + 1);
    EXPECT_EQ(host.line(), "[0001:LOW-VOLTAGE]");
    sim.signal(SIGRTMIN);  // ignition on again: no notice
    sim.signal(SIGRTMIN + 2);
    // Reading this notice next also proves that switching the ignition on sent nothing.
    EXPECT_EQ(host.line(), "[GI:000000000100]");
    // The signal toggles: ignition started off, the first one turned it on, and this one turns it
    // off with a notice.
    sim.signal(SIGRTMIN);
    EXPECT_EQ(host.line(), "[0000:IGNITION-OFF]");
    sim.signal(SIGTERM);
    // Zero means SIGTERM was handled; a child killed by it would give 128 + 15 = 143.
    EXPECT_EQ(sim.wait(), 0);
}

TEST(MoraSimProgram, BadCommandLinesExitTwo) {
    // In turn: a mode out of range, an unknown word, a missing value, a zero rate and an unknown
    // option.
    for (std::vector<std::string> args : {std::vector<std::string>{kSim, "--power-mode", "4"},
                                          {kSim, "--ignition", "maybe"},
                                          {kSim, "--voltage"},
                                          {kSim, "--alarm-rate", "0"},
                                          {kSim, "--bogus"}}) {
        Program sim(args);
        EXPECT_EQ(sim.wait(), 2) << args[1];
    }
    Program help({kSim, "--help"});
    std::vector<std::string> text = help.rest();
    EXPECT_EQ(help.wait(), 0);
    bool signals = false;
    for (const std::string& l : text)
        signals |= l.find("SIGRTMIN+1") != std::string::npos;
    EXPECT_TRUE(signals);
}

}  // namespace
