// SPDX-License-Identifier: MIT
// The telk-sim program: device path on the first line, options, --run,
// --print, SIGUSR1 unplug/replug, SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "candump.h"
#include "child_program.h"
#include "host_line.h"

namespace {

const std::string kSim = std::string(TELK_BIN_DIR) + "/telk-sim";

// telk-sim as a child process with its standard output on a pipe.
struct SimProgram : ChildProgram {
    explicit SimProgram(std::vector<std::string> args) : ChildProgram(with_program(std::move(args))) {}
    static std::vector<std::string> with_program(std::vector<std::string> args) {
        args.insert(args.begin(), kSim);
        return args;
    }
};

TEST(TelkSimProgram, RunsACommandOnTheDeviceAndExitsWithItsStatus) {
    SimProgram sim({"--engine", "1", "--run", "sh", "-c", "test -c \"$0\" && exit 7", "{}"});
    EXPECT_EQ(sim.line().rfind("/dev/", 0), 0u);
    EXPECT_EQ(sim.wait(), 7);

    // Ended on the SIGTERM passed on to it: the end asked for.
    SimProgram ended({"--run", "sleep", "100"});
    ended.line();
    ended.signal(SIGTERM);
    EXPECT_EQ(ended.wait(), 0);

    SimProgram bad({"--modes", "1,2"});
    EXPECT_EQ(bad.wait(), 2);
}

TEST(TelkSimProgram, ServesPrintsAndUnplugsOnSignals) {
    std::string link = "/tmp/telk-sim-tool-" + std::to_string(::getpid());
    SimProgram sim({"--link", link, "--fw", "3.4", "--modes", "3,1,1", "--print"});
    ASSERT_EQ(sim.line(), link);
    HostLine host(link);
    ASSERT_TRUE(host.is_open());
    telksim::Bytes reply;
    host.send({0xF1});
    ASSERT_TRUE(host.next(&reply, 2000));
    EXPECT_EQ(reply, (telksim::Bytes{0xF8, 3, 4}));
    host.send({0xF9});
    ASSERT_TRUE(host.next(&reply, 2000));
    EXPECT_EQ(reply, (telksim::Bytes{0xF2, 3, 1, 1}));
    host.send({0x14, 0x01, 0x80, 0x00, 0x01, 0x23, 0x11, 0x22});

    EXPECT_EQ(sim.line(), "F1");
    EXPECT_EQ(sim.line(), "F9");
    candump::Entry e;
    ASSERT_TRUE(candump::parse_line(sim.line(), &e));
    EXPECT_EQ(e.ifname, "can1");
    EXPECT_EQ(candump::format_frame(e.frame), "00000123#1122");

    ::kill(sim.pid, SIGUSR1);  // unplug: the host's reads fail, the link goes
    int error = 0;
    host.read_raw(1000, &error);
    EXPECT_EQ(error, -1);
    host.close();
    ::kill(sim.pid, SIGUSR1);  // plug in again
    bool reopened = false;
    for (int i = 0; i < 500 && !reopened; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reopened = host.open(link);
    }
    ASSERT_TRUE(reopened);
    host.send({0xF1});
    EXPECT_TRUE(host.next(&reply, 2000));

    ::kill(sim.pid, SIGTERM);
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

// A looped replay reports its count once, not at every pass (-v: every pass).
TEST(TelkSimProgram, LoopedReplayReportsOnce) {
    std::string log = "/tmp/telk-sim-tool-loop-" + std::to_string(::getpid()) + ".log";
    std::FILE* f = std::fopen(log.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("(0.000000) can0 123#1122\n(0.500000) can0 124#3344\n", f);
    std::fclose(f);
    // telksend opens a session (the replay waits for one); the log then
    // loops every 50 ms for a second.
    std::string command = kSim + " --replay " + log + " --speed 10 --loop --run sh -c '" + TELK_BIN_DIR +
                          "/telksend \"$0\" 123#11 >/dev/null; sleep 1' {} 2>&1 >/dev/null";
    std::FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    int reports = 0;
    char line[256];
    while (std::fgets(line, sizeof line, out))
        reports += std::string(line).find("replayed") != std::string::npos;
    EXPECT_EQ(WEXITSTATUS(::pclose(out)), 0);
    EXPECT_EQ(reports, 1);
    ::unlink(log.c_str());
}

}  // namespace
