// SPDX-License-Identifier: MIT
// A simulator's --run command in its mount namespace: at its fixed device
// path across an unplug and a replug (while the line is unplugged the path
// is no terminal, never the machine's device; once it is plugged in again a
// new program of the command reaches the simulated device there), and with
// lock names of its own while another program holds the controller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "command_output.h"
#include "mora.h"
#include "../support/mora_line.h"  // not the host line of this folder's mora_line.h
#include "mora_sim.h"

namespace {

const std::string kBin = TELK_BIN_DIR;

// The next line that starts with `start`, skipping others; "" at the end.
std::string line_starting(ChildProgram& p, const std::string& start) {
    for (;;) {
        std::string l = p.line();
        if (l.empty() || l.compare(0, start.size(), start) == 0)
            return l;
    }
}

// Lets the command's script past its next `read x < FIFO`; gives up after
// a minute without a reader (the script ended or never got there).
void release(const std::string& fifo) {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 6000; ++tries) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0) << "nobody reads " << fifo;
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
}

// Kills the program if the test is still waiting for it after `limit`, so
// that a step that never comes fails the test at that step instead of
// hanging it.
class Watchdog {
public:
    Watchdog(pid_t pid, std::chrono::seconds limit)
        : thread_([this, pid, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; }))
                  ::kill(pid, SIGKILL);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

struct Case {
    const char* name;
    std::vector<std::string> simulator;  // up to --run
    std::string path;                    // the fixed path
    std::string reach;                   // a shell command that reaches the device there
};

TEST(SimulatorRun, TheRunCommandFindsTheDeviceAtItsFixedPathAgain) {
    char folder[] = "/tmp/sim-replug-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"mora-sim", {kBin + "/mora-sim"}, "/dev/ttyS0", kBin + "/moractl -j power"},
        {"telk-sim", {kBin + "/telk-sim", "--engine", "--at", "/dev/ttyS0"}, "/dev/ttyS0",
         kBin + "/telksend /dev/ttyS0 123#11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = c.reach + " >/dev/null; echo first $?; read x < " + fifo + "; [ -c " + c.path +
                                   " ]; echo terminal $?; read x < " + fifo + "; " + c.reach +
                                   " >/dev/null; echo second $?";
        // The simulator's messages on the same pipe as the command's.
        std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        args.insert(args.end(), c.simulator.begin(), c.simulator.end());
        args.insert(args.end(), {"--run", "sh", "-c", script});
        ChildProgram sim(args);
        Watchdog watchdog(sim.pid, std::chrono::seconds(120));
        sim.line();
        ASSERT_EQ(line_starting(sim, "first"), "first 0");
        sim.signal(SIGUSR1);
        ASSERT_NE(line_starting(sim, c.name + std::string(": unplugged")), "");
        release(fifo);
        EXPECT_EQ(line_starting(sim, "terminal"), "terminal 1") << "the unplugged line's path is no terminal";
        sim.signal(SIGUSR1);
        const std::string said = std::string(c.name) + ": ";
        const std::string plugged = line_starting(sim, said);
        EXPECT_EQ(plugged.compare(0, said.size() + 13, said + "plugged in at"), 0) << plugged;
        release(fifo);
        EXPECT_EQ(line_starting(sim, "second"), "second 0");
        EXPECT_EQ(sim.wait(), 0);
    }
    command_output("rm -rf '" + std::string(folder) + "'");
}

// A program that keeps its session through the unplug finds the line back
// (one that never did would end at the time-out, failing the test instead
// of hanging it).
TEST(SimulatorRun, MoraSimsMonitorSeesTheLineBack) {
    ChildProgram sim({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kBin + "/mora-sim", "--run", "timeout", "60",
                      kBin + "/moractl", "monitor"});
    sim.line();
    ASSERT_NE(line_starting(sim, "moractl monitor: waiting"), "");
    sim.signal(SIGUSR1);
    ASSERT_NE(line_starting(sim, "mora-sim: unplugged"), "");
    const std::string lost = line_starting(sim, "moractl monitor: ");
    EXPECT_NE(lost.find("is lost"), std::string::npos) << lost;
    sim.signal(SIGUSR1);
    ASSERT_NE(line_starting(sim, "mora-sim: plugged in"), "");
    const std::string back = line_starting(sim, "moractl monitor: ");
    EXPECT_NE(back.find("the line to the controller is back"), std::string::npos) << back;
    sim.signal(SIGTERM);
    sim.wait();
}

// The platform library's one-owner lock is held in this test's namespace
// (a stand-in for the machine's, which a packaged service may hold): the
// command of mora-sim --run takes its own.
TEST(SimulatorRun, MoraSimsCommandHasLockNamesOfItsOwn) {
    morasim::Controller held;
    ASSERT_EQ(held.start(), 0);
    MORA_BIND_TTYS0(held.device_path());
    ASSERT_EQ(mora_init(), 0);
    ChildProgram sim({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kBin + "/mora-sim", "--run", kBin + "/moractl", "-j",
                      "power"});
    sim.line();
    const std::vector<std::string> out = sim.rest();
    EXPECT_EQ(sim.wait(), 0) << (out.empty() ? "" : out.front());
    mora_deinit();
    held.stop();
    mora_test::unbind_ttyS0();
}

}  // namespace
