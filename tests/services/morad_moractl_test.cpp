// SPDX-License-Identifier: MIT
// moractl through morad: the subcommands, -j and monitor as moractl prints
// them on its own, and who may read and who may change.
#include <sys/wait.h>

#include <cstdio>

#include "morad_fixture.h"

namespace {

// Runs the real moractl program against a morad started afresh for each test, with the simulated
// controller in the test's own process behind it. A command goes from the shell through morad's
// socket to the controller, so a test can check the exit status and output at one end and the
// commands or state in sim at the other. The monitor test runs moractl as child processes instead,
// since it must act while they are still running, and the last test speaks to the socket directly.
struct Ran {
    int status = -1;
    std::string output;  // standard output and standard error
};

// A shell command line, its exit status and what it printed.
Ran shell(const std::string& command) {
    Ran r;
    // The redirection is appended to the whole line, so it applies to its last command; error
    // texts then land in output as well.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, as a command with much output would otherwise be cut off or
    // block on a full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int w = ::pclose(p);
    // A command ended by a signal has no exit status and gives -1, which no expected status
    // equals.
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

class MoractlThroughMorad : public MoradTest {
protected:
    void SetUp() override {
        MoradTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // morad would be started on a half-made fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(start());
        moractl = std::string(TELK_BIN_DIR) + "/moractl --socket " + socket;
    }
    // moractl as root, or as nobody in the given groups ("" for none).
    Ran run(const std::string& args) { return shell(moractl + " " + args); }
    Ran run_as(const std::string& groups, const std::string& args) {
        // The groups are always stated: left out, the command could keep the supplementary groups
        // of root and pass checks it should fail. "100,50" gives both groups, "" none.
        return shell("setpriv --reuid 65534 --regid 65534 " +
                     (groups.empty() ? std::string("--clear-groups") : "--groups " + groups) + " " + moractl + " " +
                     args);
    }
    std::string moractl;
};

struct Seen {
    const char* args;
    const char* line;  // a line of what moractl prints
};

// What moractl prints on its own against the same controller.
TEST_F(MoractlThroughMorad, EverySubcommandAndJson) {
    // The order matters: psensor reads on only because the entry before it enabled it. Lines are
    // matched as parts of the output, so the JSON may be cut short, and the empty text leaves only
    // the exit status to check.
    const Seen cases[] = {
        {"info", "platform: SIMBOARD-12"},
        {"power", "voltage: 12.71"},
        {"-j power", "{\"voltage\": 12.71, \"power_mode\": 3, \"power_status\": null, \"ignition\": true,"},
        {"ignition", "ignition_mode: 1"},
        {"lvp", "preboot: on"},
        {"delay", "shutdown_delay: 30"},
        {"delay event 1", "event: 1"},
        {"watchdog", "period: 6"},  // morad's own period
        {"alarm", "mode: none"},
        {"peripheral", "sim: 0"},
        {"gsensor status", "on: off"},
        {"psensor enable", ""},
        {"psensor", "on: on"},
        {"poe -j", "{\"port\": 3, \"detection\": 4, \"class\": 1000, \"power\": false}"},
    };
    for (const Seen& c : cases) {
        Ran r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.output;
        EXPECT_TRUE(contains(r.output, c.line)) << c.args << ": " << r.output;
    }
    // A leap day, which must be accepted; 29 February 2024 was a Thursday, hence week_day 4. The
    // year in sim then shows that the time reached the controller and was not merely echoed.
    Ran set = run("rtc set 2024-02-29T13:05:09");
    EXPECT_EQ(set.output, "rtc: 2024-02-29T13:05:09\nweek_day: 4\n");
    EXPECT_EQ(sim.rtc().year, 2024);

    // Failures and bad words come back as moractl reports them.
    sim.script(morasim::Answer::line("ERR-E03"), "IGMS");
    Ran rejected = run("ignition mode 2");
    EXPECT_EQ(rejected.status, 1);
    EXPECT_TRUE(contains(rejected.output, "answered MORA_ERR_COMMAND_REJECTED")) << rejected.output;
    // Wrong usage ends with 2, while the controller's rejection above ends with 1.
    Ran usage = run("watchdog set 0");
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(contains(usage.output, "usage: moractl watchdog")) << usage.output;
    EXPECT_EQ(run("nonsense").status, 2);
    EXPECT_TRUE(contains(run("alarm --help").output, "usage: moractl alarm"));
}

TEST_F(MoractlThroughMorad, ReadingForTheGroupChangingForTheAdminGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take other users' credentials";
    if (shell("setpriv --reuid 65534 --regid 65534 --clear-groups test -x " + std::string(TELK_BIN_DIR) +
              "/moractl")
            .status != 0)
        GTEST_SKIP() << "nobody cannot run the build's programs (a folder on the way is closed to others)";
    // users (100) may connect; staff (50) is the admin group.
    Ran read = run_as("100", "-j power");
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_TRUE(contains(read.output, "\"voltage\": 12.71")) << read.output;

    // Empties the record so that the loop below sees no setting commands from before the refusals.
    sim.clear_commands();
    Ran refused = run_as("100", "watchdog set 300");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.output, "refused: mora_watchdog_set_time changes settings or power")) << refused.output;
    Ran switch_refused = run_as("100", "lvp preboot off");
    EXPECT_EQ(switch_refused.status, 1);
    EXPECT_TRUE(contains(switch_refused.output, "refused: mora_pm_lvp_preboot_disable")) << switch_refused.output;
    Ran mode_refused = run_as("100", "ignition mode 2");
    EXPECT_EQ(mode_refused.status, 1);
    // rfind at position 0 tests for a prefix: no command of these three kinds may have reached the
    // controller, so the refusals must come before anything is sent.
    for (const std::string& c : sim.commands())
        EXPECT_TRUE(c.rfind("WDTS", 0) != 0 && c.rfind("MCCS", 0) != 0 && c.rfind("IGMS", 0) != 0) << c;

    // Group 100 opens the socket and group 50 permits the change, so the user needs both.
    Ran allowed = run_as("100,50", "watchdog set 300");
    EXPECT_EQ(allowed.status, 0) << allowed.output;
    EXPECT_EQ(sim.state().settings.watchdog_period, 300);

    // Outside the groups: refused at the socket, and moractl does not go
    // round morad to the controller.
    sim.clear_commands();
    Ran outsider = run_as("", "power");
    EXPECT_EQ(outsider.status, 1);
    EXPECT_TRUE(contains(outsider.output, "Permission denied")) << outsider.output;
    EXPECT_TRUE(contains(outsider.output, "serves root and its group only")) << outsider.output;
}

TEST_F(MoractlThroughMorad, MonitorWithTwoWatchers) {
    std::unique_ptr<ChildProcess> text(new ChildProcess("moractl", {"--socket", socket, "monitor"}));
    std::unique_ptr<ChildProcess> json(new ChildProcess("moractl", {"--socket", socket, "-j", "monitor"}));
    // Both watchers must be listening before the sample is sent, or a late one could miss it and
    // wait in vain for its first line.
    ASSERT_TRUE(text->wait_stderr("waiting for notices", 20000)) << text->err_text();
    ASSERT_TRUE(json->wait_stderr("waiting for notices", 20000)) << json->err_text();
    sim.send_alarm_sample(256, -64, 1024);
    // Each notice is awaited at both watchers before the next is sent, which keeps alarm and
    // power-off at indexes 0 and 1.
    ASSERT_TRUE(text->wait_stdout_lines(1, 20000));
    ASSERT_TRUE(json->wait_stdout_lines(1, 20000));
    sim.send_power_off(1);
    ASSERT_TRUE(text->wait_stdout_lines(2, 20000));
    ASSERT_TRUE(json->wait_stdout_lines(2, 20000));
    std::vector<std::string> t = text->out_lines(), j = json->out_lines();
    EXPECT_TRUE(contains(t[0], " gsensor_alarm x=1000 y=-249 z=4000")) << t[0];
    EXPECT_EQ(t[0].find("20"), 0u) << t[0];
    EXPECT_TRUE(contains(t[1], " lvp_poweroff")) << t[1];
    EXPECT_TRUE(contains(j[0], "\"event\": \"gsensor_alarm\", \"x\": 1000, \"y\": -249, \"z\": 4000}")) << j[0];
    EXPECT_TRUE(contains(j[1], "\"event\": \"lvp_poweroff\"}")) << j[1];
    // One watcher gets SIGINT and the other SIGTERM, since either must end monitor with status 0.
    text->signal(SIGINT);
    json->signal(SIGTERM);
    EXPECT_EQ(text->wait_exit(20000), 0);
    EXPECT_EQ(json->wait_exit(20000), 0);
    std::string sent;
    EXPECT_TRUE(sim.wait_command("ARGI", &sent, 10000));
    EXPECT_TRUE(sim.wait_command("ARGI", &sent, 10000));
    // The second wait overwrites sent, so this looks at the later result only.
    EXPECT_EQ(sent, "ARGI00");
}

TEST_F(MoractlThroughMorad, RunRequestsOfAnyClient) {
    // ask() sends one line and waits for one back, so each reply belongs to the request just made,
    // and all requests share this connection.
    Connection c(socket);
    std::string reply = c.ask("{\"op\":\"run\",\"argv\":[\"-j\",\"watchdog\"]}");
    EXPECT_TRUE(contains(reply, "\"records\":[{\"current\":")) << reply;
    EXPECT_TRUE(contains(reply, "\"exit\":0")) << reply;
    // argv must be an array of strings: a bare string and an array holding a number both count as
    // wrong usage, 2.
    EXPECT_TRUE(contains(c.ask("{\"op\":\"run\",\"argv\":\"power\"}"), "\"exit\":2"));
    EXPECT_TRUE(contains(c.ask("{\"op\":\"run\",\"argv\":[\"power\", 3]}"), "\"exit\":2"));
    EXPECT_TRUE(contains(c.ask("{\"op\":\"run\",\"argv\":[\"monitor\"]}"), "monitor operation"));
    // A request refused for any of its fields does nothing.
    std::string refused = c.ask("{\"op\":\"run\",\"argv\":[\"rtc\",\"set\",\"2030-01-01T00:00\"],\"json\":\"no\"}");
    EXPECT_TRUE(contains(refused, "\"exit\":2")) << refused;
    // The argv alone was a valid rtc set; only json, a string, is wrong. An unchanged year shows
    // that the fields are checked before the command runs.
    EXPECT_NE(sim.rtc().year, 2030) << refused;
    // The connection serves on.
    EXPECT_TRUE(contains(c.ask("{\"op\":\"run\",\"argv\":[\"info\"]}"), "platform: SIMBOARD-12"));
}

}  // namespace
