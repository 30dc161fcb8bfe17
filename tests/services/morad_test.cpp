// SPDX-License-Identifier: MIT
// morad's duties as the simulated controller sees them: the orderly
// shutdown on each power-off notice, the watchdog (also across a controller
// reboot), the clocks in both directions, the wake alarm, the delays, the
// service manager's notices, and its configuration.
#include <sys/socket.h>
#include <sys/un.h>

#include <ctime>
#include <functional>

#include "morad_fixture.h"
#include "notify_listener.h"

namespace {

struct NoticeCase {
    const char* name;
    int index;           // power-off notice: 0 ignition, 1 low voltage
    const char* reason;  // as the hooks and the shutdown command get it
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class MoradShutdown : public MoradTest, public ::testing::WithParamInterface<NoticeCase> {};

// Hooks in name order with the reason, only the names run-parts would take,
// then the wake alarm and the shutdown command.
TEST_P(MoradShutdown, HooksInOrderThenTheShutdownCommand) {
    hook("20-second");
    hook("10-first");
    hook("30-backup.bak");  // not a hook name
    write_file(hooks + "/40-not-executable", "#!/bin/sh\necho wrong >> " + events + "\n", 0644);
    ASSERT_TRUE(start("[wakeup]\nmode = \"daily\"\ntime = \"03:00\"\n"));
    if (GetParam().index == 0)
        sim.set_ignition(false);  // the controller sends its notice
    else
        sim.send_power_off(1);
    const std::string reason = GetParam().reason;
    ASSERT_TRUE(eventually([&] { return contains(recorded(), "poweroff"); })) << morad->err_text();
    EXPECT_EQ(recorded(), "hook 10-first " + reason + " " + reason + "\nhook 20-second " + reason + " " + reason +
                              "\npoweroff now reason=" + reason + "\n");
    EXPECT_TRUE(logged("shutdown (" + reason + "): running " + folder + "/poweroff now", 1000));
    morasim::WakeAlarm alarm = sim.wake_alarm();
    EXPECT_EQ(alarm.hour, 3u);
    EXPECT_EQ(alarm.minute, 0u);
    EXPECT_EQ(alarm.mode, 1);  // daily: hour and minute
    EXPECT_TRUE(sim.state().settings.wake_enabled[6]);
}

INSTANTIATE_TEST_SUITE_P(EachNotice, MoradShutdown,
                         ::testing::Values(NoticeCase{"Ignition", 0, "ignition-off"},
                                           NoticeCase{"LowVoltage", 1, "low-voltage"}),
                         [](const ::testing::TestParamInfo<NoticeCase>& i) { return std::string(i.param.name); });

// Unless a configuration names them, morad runs no shutdown command and
// leaves the clocks alone: a setter named without the duty turned on is not
// used, and "systemctl" is a recorder first on the path, should the old
// default ever come back.
TEST_F(MoradTest, BuiltInDefaultsLeaveTheHostAlone) {
    hook("10-note");
    ::symlink((folder + "/recorder").c_str(), (folder + "/systemctl").c_str());
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (folder + ":" + path).c_str(), 1);
    const bool started = start("[shutdown]\nhooks = \"" + hooks + "\"\n[clock]\nsynchronized_command = [\"/bin/false\"]\n"
                               "set_command = [\"" + folder + "/set-clock\"]\n");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(started);
    sim.set_ignition(false);
    EXPECT_TRUE(logged("shutdown (ignition-off): no shutdown command is configured")) << morad->err_text();
    EXPECT_EQ(recorded(), "hook 10-note ignition-off ignition-off\n");
    Connection c(socket);
    EXPECT_TRUE(contains(c.ask("{\"op\":\"status\"}"), "\"shutdown\":\"idle\"")) << morad->err_text();
}

TEST_F(MoradTest, HookOverrunningItsLimitIsKilledAndTheShutdownGoesOn) {
    hook("10-slow", "sleep 60; echo late >> " + events);
    hook("20-next");
    ASSERT_TRUE(start("[shutdown]\nhooks = \"" + hooks + "\"\nhook_limit = 1\ncommand = [\"" + folder +
                      "/poweroff\"]\n"));
    auto began = std::chrono::steady_clock::now();
    sim.send_power_off(1);
    ASSERT_TRUE(eventually([&] { return contains(recorded(), "poweroff"); })) << morad->err_text();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    EXPECT_EQ(recorded(), "hook 10-slow low-voltage low-voltage\nhook 20-next low-voltage low-voltage\n"
                          "poweroff  reason=low-voltage\n");
    EXPECT_TRUE(logged("10-slow overran its limit of 1 s: killed", 1000)) << morad->err_text();
}

struct ComebackCase {
    const char* name;
    bool forced_shutdown;  // the controller cuts the power anyway
    bool cancelled;
};

void PrintTo(const ComebackCase& c, std::ostream* os) { *os << c.name; }

class MoradIgnitionBack : public MoradTest, public ::testing::WithParamInterface<ComebackCase> {};

// The ignition comes back while the first hook runs: that hook finishes;
// unless the controller's forced shutdown is on, nothing else runs.
TEST_P(MoradIgnitionBack, DuringTheHooks) {
    hook("10-first", "sleep 2; echo first-done >> " + events);
    hook("20-second");
    sim.configure([](morasim::State& s) { s.settings.force_shutdown = GetParam().forced_shutdown; });
    ASSERT_TRUE(start());
    sim.set_ignition(false);
    ASSERT_TRUE(eventually([&] { return contains(recorded(), "hook 10-first"); })) << morad->err_text();
    sim.set_ignition(true);
    ASSERT_TRUE(eventually([&] { return contains(recorded(), "first-done"); }));
    if (GetParam().cancelled) {
        EXPECT_TRUE(logged("shutdown (ignition-off) cancelled: the ignition is on again")) << morad->err_text();
        morad->wait_stderr("\x01", 2000);
        EXPECT_EQ(recorded(), "hook 10-first ignition-off ignition-off\nfirst-done\n");
        // A later notice starts a new shutdown.
        sim.set_ignition(false);
        EXPECT_TRUE(eventually([&] { return contains(recorded(), "poweroff"); })) << morad->err_text();
    } else {
        EXPECT_TRUE(eventually([&] { return contains(recorded(), "poweroff"); })) << morad->err_text();
        EXPECT_TRUE(contains(recorded(), "hook 20-second"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MoradIgnitionBack,
                         ::testing::Values(ComebackCase{"Cancels", false, true},
                                           ComebackCase{"ForcedShutdownGoesOn", true, false}),
                         [](const ::testing::TestParamInfo<ComebackCase>& i) { return std::string(i.param.name); });

struct BounceCase {
    const char* name;
    // After the ignition came back during the first hook: what happens
    // before that hook ends, and the line morad logs for it ("" for none).
    std::function<void(morasim::Controller&)> then;
    const char* seen;
    const char* reason;  // of the hooks and the command after it
};

void PrintTo(const BounceCase& c, std::ostream* os) { *os << c.name; }

class MoradIgnitionBounce : public MoradTest, public ::testing::WithParamInterface<BounceCase> {};

// The ignition comes back during a hook and the power goes again: the
// shutdown goes to its end, never cancelled.
TEST_P(MoradIgnitionBounce, DuringAHook) {
    const std::string go = folder + "/go";
    hook("10-first", "while [ ! -e " + go + " ]; do sleep 0.05; done");
    hook("20-second");
    ASSERT_TRUE(start("[shutdown]\nhooks = \"" + hooks + "\"\nhook_limit = 60\ncommand = [\"" + folder +
                      "/poweroff\"]\n"));
    sim.set_ignition(false);
    ASSERT_TRUE(logged("running hook " + hooks + "/10-first")) << morad->err_text();
    sim.set_ignition(true);
    ASSERT_TRUE(logged("the ignition is on again")) << morad->err_text();
    GetParam().then(sim);
    if (*GetParam().seen) {
        ASSERT_TRUE(logged(GetParam().seen)) << morad->err_text();
    }
    write_file(go, "");
    ASSERT_TRUE(eventually([&] { return contains(recorded(), "poweroff"); })) << morad->err_text();
    const std::string reason = GetParam().reason;
    EXPECT_TRUE(contains(recorded(), "hook 20-second " + reason + " " + reason + "\npoweroff  reason=" + reason))
        << recorded();
    EXPECT_FALSE(contains(morad->err_text(), ") cancelled")) << morad->err_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoradIgnitionBounce,
    ::testing::Values(
        BounceCase{"OffAgain", [](morasim::Controller& c) { c.set_ignition(false); }, "the ignition is off again",
                   "ignition-off"},
        BounceCase{"LowVoltage", [](morasim::Controller& c) { c.send_power_off(1); },
                   "it can no longer be cancelled", "low-voltage"},
        // Off again without a notice: read before the shutdown is given up.
        BounceCase{"OffWithoutANotice",
                   [](morasim::Controller& c) { c.configure([](morasim::State& s) { s.measured.ignition = false; }); },
                   "", "ignition-off"}),
    [](const ::testing::TestParamInfo<BounceCase>& i) { return std::string(i.param.name); });

// Armed, triggered well inside its period, armed again after the controller
// rebooted (with the delays), disarmed on SIGTERM.
TEST_F(MoradTest, WatchdogAcrossAControllerReboot) {
    ASSERT_TRUE(start("[controller]\nforce_shutdown_delay = 120\n[[controller.event_delay]]\nevent = 2\ndelay = 90\n"));
    morasim::State s = sim.state();
    EXPECT_TRUE(s.settings.watchdog_enabled);
    EXPECT_EQ(s.settings.watchdog_period, 6);
    EXPECT_EQ(s.settings.force_shutdown_delay, 120);
    EXPECT_EQ(s.settings.event_delay[2], 90);
    std::string line;
    ASSERT_TRUE(sim.wait_command("WDTR", &line, 10000));
    ASSERT_TRUE(sim.wait_command("WDTR", &line, 10000));

    sim.reboot();
    EXPECT_TRUE(eventually([&] { return sim.state().measured.reboots == 1 && !sim.rebooting(); }));
    EXPECT_TRUE(eventually([&] {
        morasim::State now = sim.state();
        return now.settings.watchdog_enabled && now.settings.force_shutdown_delay == 120 &&
               now.settings.event_delay[2] == 90;
    })) << morad->err_text();
    EXPECT_TRUE(logged("applying the settings again", 1000)) << morad->err_text();
    EXPECT_EQ(sim.state().measured.watchdog_expiries, 0u);

    EXPECT_EQ(stop(), 0) << morad->err_text();
    EXPECT_FALSE(sim.state().settings.watchdog_enabled);
    EXPECT_EQ(sim.commands().back(), "WDTD");
}

// A loss first seen on a client's connection (no timed duty talks to the
// controller here) is probed as any other: once the controller answers
// again, morad says so and applies its settings again.
TEST_F(MoradTest, ALossSeenByAClientIsProbed) {
    ASSERT_TRUE(start("[watchdog]\nenabled = false\n"));
    auto status = [this] {
        Connection c(socket);
        return c.ask("{\"op\":\"status\"}");
    };
    sim.set_silent(true);
    Connection watcher(socket);
    EXPECT_EQ(watcher.ask("{\"op\": \"monitor\"}"), "{\"monitor\":true}");
    EXPECT_TRUE(logged("switching the g-sensor on: the controller does not answer")) << morad->err_text();
    EXPECT_TRUE(eventually([&] { return contains(status(), "\"controller\":\"lost\""); })) << status();
    sim.set_silent(false);
    EXPECT_TRUE(eventually([&] { return contains(status(), "\"controller\":\"answering\""); })) << status();
    EXPECT_TRUE(logged("the controller answers again", 1000)) << morad->err_text();
}

TEST_F(MoradTest, WatchdogLeftArmedWhenConfigured) {
    ASSERT_TRUE(start("[watchdog]\ntimeout = 30\nleave_armed = true\n"));
    EXPECT_EQ(stop(), 0) << morad->err_text();
    EXPECT_TRUE(sim.state().settings.watchdog_enabled);
    EXPECT_EQ(sim.state().settings.watchdog_period, 30);
}

// Delays shorter than the hooks and the shutdown command may take are
// reported; the configured ones are set.
TEST_F(MoradTest, DelaysLeavingTooLittleRoomAreReported) {
    hook("10-a");
    hook("20-b");
    sim.configure([](morasim::State& s) {
        s.settings.force_shutdown_delay = 8;
        s.settings.event_delay[1] = 4;
    });
    // Room: two hooks of 5 s and 5 s for the command.
    ASSERT_TRUE(start("[[controller.event_delay]]\nevent = 1\n"));
    EXPECT_TRUE(logged("forced-shutdown delay is 8 s, less than the 15 s", 5000)) << morad->err_text();
    EXPECT_TRUE(logged("delay of event 1 is 4 s, less than the 15 s", 5000)) << morad->err_text();
    EXPECT_EQ(sim.state().settings.event_delay[1], 4);
}

// Not synchronised: the system clock is set from the RTC (by the recorder).
// Synchronised: the RTC is set from the system clock.
TEST_F(MoradTest, ClockInBothDirections) {
    ASSERT_TRUE(start("[clock]\nenabled = true\nsynchronized_command = [\"/bin/false\"]\nset_command = [\"" + folder +
                      "/set-clock\"]\n"));
    ASSERT_TRUE(eventually([&] { return contains(recorded(), "set-clock"); })) << morad->err_text();
    // The argument is the controller's time, in UTC.
    std::string call = recorded();
    std::tm t{};
    ASSERT_NE(strptime(call.c_str() + std::string("set-clock ").size(), "%Y-%m-%dT%H:%M:%SZ", &t), nullptr) << call;
    EXPECT_NEAR(double(timegm(&t)), morasim::to_seconds(sim.rtc()), 5.0) << call;
    ASSERT_EQ(stop(), 0) << morad->err_text();
    ::unlink(events.c_str());

    // Synchronised: the controller's clock is written at start.
    sim.clear_commands();
    ASSERT_TRUE(start());
    ASSERT_TRUE(eventually([&] {
        return std::abs(morasim::to_seconds(sim.rtc()) - double(std::time(nullptr))) < 5;
    }));
    std::vector<std::string> sent = sim.commands();
    EXPECT_NE(std::find_if(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("RTCS", 0) == 0; }),
              sent.end());
    EXPECT_FALSE(contains(recorded(), "set-clock"));
}

TEST_F(MoradTest, ServiceManagerNotices) {
    std::string path = folder + "/notify";
    NotifyListener listener(path);
    ASSERT_TRUE(listener.bound());
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "600000", 1);
    bool started = start();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(started);
    auto next = [&listener] { return listener.next(); };
    std::vector<std::string> got;
    while (got.size() < 4)
        got.push_back(next());
    EXPECT_TRUE(contains(got[0], "WATCHDOG=1") || contains(got[0], "READY=1")) << got[0];
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& m) { return contains(m, "READY=1"); }), 1);
    EXPECT_GE(std::count_if(got.begin(), got.end(), [](const std::string& m) { return m == "WATCHDOG=1"; }), 2);
    morad->signal(SIGHUP);
    std::string m;
    while (!(m = next()).empty() && m == "WATCHDOG=1") {
    }
    EXPECT_EQ(m, "RELOADING=1");
    // The hooks do not get the service manager's variables, nor morad's
    // ignored or blocked signals.
    hook("10-env", "echo \"notify=${NOTIFY_SOCKET:-none} watchdog=${WATCHDOG_USEC:-none}\" >> " + events +
                       "\nsed -n 's/^\\(SigIgn\\|SigBlk\\):[[:space:]]*/\\1=/p' /proc/self/status >> " + events);
    sim.send_power_off(1);
    EXPECT_TRUE(eventually([&] { return contains(recorded(), "poweroff"); })) << morad->err_text();
    EXPECT_TRUE(contains(recorded(), "notify=none watchdog=none")) << recorded();
    EXPECT_TRUE(contains(recorded(), "SigBlk=0000000000000000\nSigIgn=0000000000000000\n")) << recorded();
    running = false;
    morad->signal(SIGTERM);
    while (!(m = next()).empty() && m != "STOPPING=1") {
    }
    EXPECT_EQ(m, "STOPPING=1");
    EXPECT_EQ(morad->wait_exit(20000), 0);
}

TEST_F(MoradTest, ConfigurationMistakesAndReload) {
    // A mistake at start: nothing starts, the place is named.
    write_file(folder + "/bad.toml", "[watchdog]\ntimeout = 6\nperiod = 3\n");
    morad.reset(new ChildProcess("morad", {"--config", folder + "/bad.toml"}));
    EXPECT_EQ(morad->wait_exit(20000), 1);
    EXPECT_TRUE(contains(morad->err_text(), folder + "/bad.toml:3:")) << morad->err_text();
    EXPECT_TRUE(sim.commands().empty());

    // SIGHUP reads it again; a mistake then keeps the settings before.
    ASSERT_TRUE(start());
    config("[watchdog]\ntimeout = 9\n");
    morad->signal(SIGHUP);
    EXPECT_TRUE(logged("configuration reloaded")) << morad->err_text();
    EXPECT_TRUE(eventually([&] { return sim.state().settings.watchdog_period == 9; }));
    write_file(folder + "/morad.toml", "[watchdog]\ntimeout = 'x'\n");
    morad->signal(SIGHUP);
    EXPECT_TRUE(logged("configuration not reloaded")) << morad->err_text();
    EXPECT_EQ(sim.state().settings.watchdog_period, 9);
}

TEST_F(MoradTest, HelpAndBadOptions) {
    morad.reset(new ChildProcess("morad", {"--help"}));
    EXPECT_EQ(morad->wait_exit(20000), 0);
    EXPECT_TRUE(contains(morad->out_text(), "usage: morad [--config FILE]"));
    morad.reset(new ChildProcess("morad", {"--frobnicate"}));
    EXPECT_EQ(morad->wait_exit(20000), 2);
}

}  // namespace

namespace {

// CPU seconds the process has used (user and system).
double cpu_seconds(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string f;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> f; ++i)
        if (i >= 12)
            ticks += std::atof(f.c_str());  // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// A damaged line and then a silent controller: morad keeps going, and a
// shutdown that began goes to its end without the controller's answers.
TEST_F(MoradTest, LineFaultsAndASilentControllerDuringAShutdown) {
    hook("10-first", "sleep 1");
    ASSERT_TRUE(start("[wakeup]\nmode = \"daily\"\n"));
    morasim::LineFaults faults;
    faults.garbage_fraction = 0.5;
    faults.cut_fraction = 0.2;
    sim.set_line_faults(faults);
    morad->wait_stderr("\x01", 5000);
    sim.set_line_faults(morasim::LineFaults());
    ASSERT_TRUE(eventually([&] {
        Connection c(socket);
        return contains(c.ask("{\"op\":\"status\"}"), "\"controller\":\"answering\"");
    }));
    std::string trigger;
    ASSERT_TRUE(sim.wait_command("WDTR", &trigger, 10000)) << morad->err_text();
    EXPECT_TRUE(sim.state().settings.watchdog_enabled);
    EXPECT_EQ(sim.state().measured.watchdog_expiries, 0u);

    sim.send_power_off(1);
    ASSERT_TRUE(eventually([&] { return contains(recorded(), "hook 10-first"); }));
    sim.set_silent(true);
    EXPECT_TRUE(eventually([&] { return contains(recorded(), "poweroff now reason=low-voltage"); }))
        << morad->err_text();
    EXPECT_TRUE(logged("the controller does not answer", 1000)) << morad->err_text();
    // Waiting for the controller to answer again costs next to nothing.
    const double cpu0 = cpu_seconds(morad->pid());
    morad->wait_stderr("\x01", 2000);
    EXPECT_LT(cpu_seconds(morad->pid()) - cpu0, 0.5);
    sim.set_silent(false);
}

}  // namespace
