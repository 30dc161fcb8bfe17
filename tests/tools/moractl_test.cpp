// SPDX-License-Identifier: MIT
// moractl runs as a child process against a simulated system controller in
// this process, bound over /dev/ttyS0 in the test's private mount namespace
// (which the child shares).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "mora_line.h"
#include "mora_sim.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Moractl : public ::testing::Test {
protected:
    // The device path is taken from the running simulator, so start() comes before the bind;
    // TearDown undoes the two in reverse.
    void SetUp() override {
        ASSERT_EQ(sim.start(), 0);
        MORA_BIND_TTYS0(sim.device_path());
    }
    void TearDown() override {
        mora_test::unbind_ttyS0();
        sim.stop();
    }

    // Runs moractl to its end; its exit status.
    int run(const std::vector<std::string>& args) {
        // The new child replaces the one before it, so lines() and err() speak of the latest run
        // only. A result needed after another run has to be copied first.
        child.reset(new ChildProcess("moractl", args));
        return child->wait_exit(20000);
    }
    std::vector<std::string> lines() const { return child->out_lines(); }
    // The reference points into the current child and ends with it at the next run; lines()
    // returns a copy instead.
    const std::string& err() const { return child->err_text(); }

    morasim::Controller sim;
    std::unique_ptr<ChildProcess> child;
};

TEST_F(Moractl, InfoAndPowerAsText) {
    ASSERT_EQ(run({"info"}), 0) << err();
    EXPECT_EQ(lines(), (std::vector<std::string>{"platform: SIMBOARD-12", "firmware: 001.023", "library: 4.0.7.0",
                                                  "device_serial: unsupported"}));
    // Every run is a new process that asks the controller afresh, so the next one sees the changed
    // ignition.
    sim.set_ignition(false);
    ASSERT_EQ(run({"power"}), 0) << err();
    std::vector<std::string> power = lines();
    ASSERT_FALSE(power.empty());
    EXPECT_EQ(power[0], "voltage: 12.71");
    // Only the voltage is held to a position, the first line; these may stand anywhere in the
    // output.
    for (const char* line : {"power_mode: 3", "power_status: unsupported", "ignition: off", "ignition_mode: 1",
                             "last_wakeup_source: 1"})
        EXPECT_NE(std::find(power.begin(), power.end(), line), power.end()) << line;
}

TEST_F(Moractl, JsonOneObjectPerLine) {
    ASSERT_EQ(run({"-j", "power"}), 0) << err();
    ASSERT_EQ(lines().size(), 1u) << child->out_text();
    const std::string power = lines()[0];
    EXPECT_EQ(power.front(), '{');
    EXPECT_EQ(power.back(), '}');
    EXPECT_TRUE(contains(power, "\"voltage\": 12.71,")) << power;
    EXPECT_TRUE(contains(power, "\"ignition\": true")) << power;
    EXPECT_TRUE(contains(power, "\"power_status\": null")) << power;

    // The switch works after the command as well as before it, and poe prints one object for each
    // of its four ports.
    ASSERT_EQ(run({"poe", "--json"}), 0) << err();
    ASSERT_EQ(lines().size(), 4u) << child->out_text();
    EXPECT_EQ(lines()[0], "{\"port\": 0, \"detection\": 0, \"class\": 2, \"power\": true}");
    EXPECT_EQ(lines()[3], "{\"port\": 3, \"detection\": 4, \"class\": 1000, \"power\": false}");
}

TEST_F(Moractl, SettingsReachTheController) {
    ASSERT_EQ(run({"rtc", "set", "2024-02-29T13:05:09"}), 0) << err();
    // The week day was not on the command line: 2024-02-29 is a Thursday, so 4 is derived from the
    // date.
    EXPECT_EQ(lines(), (std::vector<std::string>{"rtc: 2024-02-29T13:05:09", "week_day: 4"}));
    // Asking the simulator shows that the setting arrived; the printed line alone could be an echo
    // of the argument.
    morasim::CivilTime t = sim.rtc();
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);

    ASSERT_EQ(run({"alarm", "set", "14:30", "3"}), 0) << err();
    ASSERT_EQ(run({"alarm", "mode", "daily"}), 0) << err();
    // Read after both runs, so this also shows that setting the mode left the day and time of the
    // first command in place.
    morasim::WakeAlarm a = sim.wake_alarm();
    EXPECT_EQ(a.week_day, 3u);
    EXPECT_EQ(a.hour, 14u);
    EXPECT_EQ(a.minute, 30u);
    EXPECT_EQ(a.mode, 1);

    ASSERT_EQ(run({"watchdog", "set", "300"}), 0) << err();
    EXPECT_EQ(sim.state().settings.watchdog_period, 300);

    // sync takes the system clock, in UTC.
    ASSERT_EQ(run({"rtc", "sync"}), 0) << err();
    // Read after the child has ended, so the two clocks differ by at least the run's tail; the 30
    // seconds below allow for that. A clock set to local time one hour off UTC would miss by 3600.
    std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    morasim::CivilTime synced = sim.rtc();
    EXPECT_EQ(synced.year, utc.tm_year + 1900);
    EXPECT_NEAR(morasim::to_seconds(synced), double(now), 30.0);
}

TEST_F(Moractl, MonitorPrintsNoticesAsTheyArrive) {
    // monitor runs until it is interrupted, so run(), which waits for the exit, can't be used
    // here.
    child.reset(new ChildProcess("moractl", {"monitor"}));
    // A notice sent before the monitor is listening could be missed, so nothing is sent until it
    // says it waits.
    ASSERT_TRUE(child->wait_stderr("waiting for notices", 20000)) << err();
    // One at a time: notices of different kinds that arrive together may
    // be printed in either order.
    sim.send_power_off(1);
    // The count covers all output since the start, not the lines since the last call, hence 1, 2
    // and 3.
    ASSERT_TRUE(child->wait_stdout_lines(1, 20000)) << child->out_text();
    sim.send_alarm_sample(256, -64, 1024);
    ASSERT_TRUE(child->wait_stdout_lines(2, 20000)) << child->out_text();
    sim.send_power_off(0);
    ASSERT_TRUE(child->wait_stdout_lines(3, 20000)) << child->out_text();
    std::vector<std::string> got = lines();
    // Each line: a local time stamp, the event, its values.
    EXPECT_TRUE(contains(got[0], " lvp_poweroff")) << got[0];
    // The samples are printed scaled: 256 as 1000, 1024 as 4000 and -64 as -249.
    EXPECT_TRUE(contains(got[1], " gsensor_alarm x=1000 y=-249 z=4000")) << got[1];
    EXPECT_TRUE(contains(got[2], " ignition_poweroff")) << got[2];
    // Position 0 means that the line opens with the century of the year in its time stamp.
    EXPECT_EQ(got[0].find("20"), 0u) << got[0];
    child->signal(SIGINT);
    // A death by the signal itself would give -1, so 0 shows that the monitor caught it and shut
    // down in order. The wait also ensures its last command is in the simulator's list.
    EXPECT_EQ(child->wait_exit(20000), 0) << err();
    // The controller's alarm notices were on for the run only.
    std::vector<std::string> sent = sim.commands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "ARGI01"), sent.end());
    EXPECT_EQ(sent.back(), "ARGI00");
}

// Watches a monitor see the line lost and back, and go on with its
// notices; `lose` and `restore` act on the controller `sim`.
void line_lost_and_back(morasim::Controller& sim, const std::function<void()>& lose,
                        const std::function<void()>& restore) {
    ChildProcess monitor("moractl", {"monitor"});
    ASSERT_TRUE(monitor.wait_stderr("waiting for notices", 20000)) << monitor.err_text();
    lose();
    ASSERT_TRUE(monitor.wait_stderr("the line to the controller is lost", 20000)) << monitor.err_text();
    restore();
    ASSERT_TRUE(monitor.wait_stderr("the line to the controller is back", 20000)) << monitor.err_text();
    sim.send_power_off(1);
    ASSERT_TRUE(monitor.wait_stdout_lines(1, 20000)) << monitor.out_text();
    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait_exit(20000), 0) << monitor.err_text();
}

// A controller that stops answering is said to be lost, on standard error,
// and back once it answers again.
TEST_F(Moractl, MonitorSaysWhenTheLineIsLostAndBack) {
    line_lost_and_back(sim, [&] { sim.set_silent(true); }, [&] { sim.set_silent(false); });
}

// So is a device that goes and comes back (a new one, which the monitor
// opens anew): the controller at the fixed path itself, whose unplugged
// path never shows the machine's own device.
TEST(MoractlAtTheFixedPath, MonitorSeesTheDeviceGoAndComeBack) {
    if (!mora_test::in_private_namespace())
        GTEST_SKIP() << "no private mount namespace: " << mora_test::namespace_problem();
    struct stat machine;
    if (::stat("/dev/ttyS0", &machine) != 0)
        GTEST_SKIP() << "/dev/ttyS0 does not exist here";
    {
        morasim::Controller sim("", "/dev/ttyS0");
        ASSERT_EQ(sim.start(), 0) << sim.error();
        line_lost_and_back(sim, [&] { sim.unplug(); }, [&] { ASSERT_EQ(sim.replug(), 0) << sim.error(); });
        sim.stop();
    }
    // The binds go again, in this process's namespace only.
    for (int i = 0; i < 8; ++i) {
        struct stat now;
        if (::stat("/dev/ttyS0", &now) == 0 && now.st_rdev == machine.st_rdev)
            break;
        ::umount2("/dev/ttyS0", MNT_DETACH);
    }
}

TEST_F(Moractl, FailuresNameTheStatusAndTheAttempt) {
    sim.set_silent(true);
    EXPECT_EQ(run({"power"}), 1);
    EXPECT_TRUE(contains(err(), "opening the platform library failed: mora_init answered MORA_ERR_TIMEOUT")) << err();
    EXPECT_TRUE(contains(err(), "moractl power: the system controller did not answer on /dev/ttyS0")) << err();
    EXPECT_TRUE(lines().empty());

    sim.set_silent(false);
    sim.script(morasim::Answer::line("ERR-E03"), "WDTS");
    EXPECT_EQ(run({"watchdog", "set", "300"}), 1);
    EXPECT_TRUE(contains(err(), "mora_watchdog_set_time answered MORA_ERR_COMMAND_REJECTED")) << err();
}

// A second program is told that another one holds the controller, not
// only the status the library answers for a missing device as well.
TEST_F(Moractl, AnotherProgramHoldingTheControllerIsNamed) {
    ChildProcess monitor("moractl", {"monitor"});
    ASSERT_TRUE(monitor.wait_stderr("waiting for notices", 20000)) << monitor.err_text();
    EXPECT_EQ(run({"power"}), 1);
    EXPECT_TRUE(contains(err(), "mora_init answered MORA_ERR_OPEN_FAILED")) << err();
    EXPECT_TRUE(contains(err(), "moractl power: another program holds the system controller")) << err();
    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait_exit(20000), 0) << monitor.err_text();
    // Once it has gone, the session opens.
    EXPECT_EQ(run({"power"}), 0) << err();
}

// A sensor that is off has no reading: the failure says so and how to
// switch it on; once on, it reads.
TEST_F(Moractl, ASensorThatIsOffSaysHowToSwitchItOn) {
    for (const char* sensor : {"gsensor", "psensor"}) {
        SCOPED_TRACE(sensor);
        const std::string hint = std::string("is off; switch it on with `moractl ") + sensor + " enable`";
        EXPECT_EQ(run({sensor}), 1);
        EXPECT_TRUE(contains(err(), "INVALID_DATA")) << err();
        EXPECT_TRUE(contains(err(), hint)) << err();
        EXPECT_EQ(err().find(hint), err().rfind(hint)) << "said once: " << err();
        ASSERT_EQ(run({sensor, "enable"}), 0) << err();
        EXPECT_EQ(run({sensor}), 0) << err();
        EXPECT_FALSE(contains(err(), "is off")) << err();
    }
}

// Exit status 2 marks a command line that was refused, 1 in the test above a request that failed.
TEST_F(Moractl, BadCommandLinesTouchNothing) {
    sim.clear_commands();
    EXPECT_EQ(run({"watchdog", "set", "0"}), 2);
    EXPECT_TRUE(contains(err(), "usage: moractl watchdog")) << err();
    EXPECT_EQ(run({"nonsense"}), 2);
    EXPECT_EQ(run({"rtc", "set", "2024-02-29"}), 2);
    // Checked before the help run, so the empty list stands for the three refused command lines.
    // Asked-for help exits with 0 and goes to standard output, while the usage after an error goes
    // to standard error.
    EXPECT_TRUE(sim.commands().empty());
    EXPECT_EQ(run({"alarm", "--help"}), 0);
    EXPECT_TRUE(contains(child->out_text(), "usage: moractl alarm")) << child->out_text();
}

// The way the README runs it: mora-sim binds its own controller over
// /dev/ttyS0 for moractl alone.
TEST(MoractlUnderMoraSim, RunsWithTheSimulatorsRun) {
    // Without the fixture nothing has checked yet that /dev/ttyS0 can be bound over, so the test
    // skips where it can't.
    if (!mora_test::in_private_namespace())
        GTEST_SKIP() << "no private mount namespace: " << mora_test::namespace_problem();
    // What follows --run is the command line of moractl, so -j and info are its arguments and not
    // those of mora-sim.
    ChildProcess child("mora-sim", {"--platform", "README-BOX", "--run", std::string(TELK_BIN_DIR) + "/moractl",
                                    "-j", "info"});
    ASSERT_EQ(child.wait_exit(20000), 0) << child.err_text();
    std::vector<std::string> out = child.out_lines();
    ASSERT_EQ(out.size(), 2u) << child.out_text();  // the device path, then the record
    EXPECT_TRUE(contains(out[1], "\"platform\": \"README-BOX\"")) << out[1];
}

}  // namespace
