// SPDX-License-Identifier: MIT
// morad's socket: monitors, bad input, and who may connect.
#include "command_output.h"
#include "connect_as.h"
#include "process_stats.h"

#include <sys/resource.h>
#include "morad_fixture.h"

namespace {

TEST_F(MoradTest, MonitorFansNoticesOutToEveryWatcher) {
    ASSERT_TRUE(start());
    Connection a(socket), b(socket);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.ask("{\"op\": \"monitor\"}"), "{\"monitor\":true}");
    EXPECT_EQ(b.ask("{\"op\": \"monitor\"}"), "{\"monitor\":true}");
    std::string sent;
    ASSERT_TRUE(sim.wait_command("ARGI", &sent, 10000));
    EXPECT_EQ(sent, "ARGI01");  // the controller's alarm notices on, once

    sim.send_alarm_sample(256, -64, 1024);
    for (Connection* c : {&a, &b}) {
        std::string event = c->line();
        EXPECT_TRUE(contains(event, "\"event\":\"gsensor_alarm\"")) << event;
        EXPECT_TRUE(contains(event, "\"x\":1000,\"y\":-249,\"z\":4000")) << event;
        EXPECT_TRUE(contains(event, "\"time\":\"20")) << event;
    }
    sim.send_power_off(1);
    for (Connection* c : {&a, &b})
        EXPECT_TRUE(contains(c->line(), "\"event\":\"lvp_poweroff\""));

    // One watcher less: the other goes on; none left: the notices go off.
    a.close();
    EXPECT_FALSE(sim.wait_command("ARGI", &sent, 1000));
    sim.send_alarm_sample(1, 2, 3);
    EXPECT_TRUE(contains(b.line(), "gsensor_alarm"));
    b.close();
    ASSERT_TRUE(sim.wait_command("ARGI", &sent, 10000));
    EXPECT_EQ(sent, "ARGI00");
}

// A jolt at the controller's own g-sensor, not a notice made up for the
// test: the sensor starts off, so the monitor must switch it on.
TEST_F(MoradTest, MonitorGetsAnAlarmFromTheSensor) {
    ASSERT_TRUE(start());
    Connection watcher(socket);
    ASSERT_TRUE(watcher.ok());
    EXPECT_EQ(watcher.ask("{\"op\": \"monitor\"}"), "{\"monitor\":true}");
    std::string sent;
    ASSERT_TRUE(sim.wait_command("ARGI", &sent, 10000));
    sim.set_acceleration(40, -1450, 1010);  // beyond the 2 g threshold
    EXPECT_TRUE(contains(watcher.line(), "\"event\":\"gsensor_alarm\""));
}

// A controller that restarts forgets the sensor and its notices, and one
// that was lost when the first monitor came missed the request: once it
// answers again, a monitor connected all along gets its alarms.
TEST_F(MoradTest, MonitorKeepsItsAlarmsAcrossALostController) {
    ASSERT_TRUE(start());
    Connection watcher(socket);
    ASSERT_TRUE(watcher.ok());
    sim.set_silent(true);
    EXPECT_EQ(watcher.ask("{\"op\": \"monitor\"}"), "{\"monitor\":true}");
    EXPECT_TRUE(logged("switching the g-sensor on: the controller does not answer")) << morad->err_text();
    sim.set_silent(false);
    EXPECT_TRUE(logged("the controller answers again")) << morad->err_text();
    std::string sent;
    ASSERT_TRUE(sim.wait_command("ARGI", &sent, 10000)) << morad->err_text();
    EXPECT_EQ(sent, "ARGI01");

    sim.reboot();
    EXPECT_TRUE(eventually([&] { return sim.state().measured.reboots == 1 && !sim.rebooting(); }));
    // Seen as a loss, or by the watchdog found off: either way applied again.
    EXPECT_TRUE(morad->wait_stderr_times("applying the settings again", 2, 20000)) << morad->err_text();
    ASSERT_TRUE(sim.wait_command("ARGI", &sent, 10000)) << morad->err_text();
    EXPECT_EQ(sent, "ARGI01");
    sim.set_acceleration(40, -1450, 1010);  // beyond the 2 g threshold
    EXPECT_TRUE(contains(watcher.line(), "\"event\":\"gsensor_alarm\""));
}

TEST_F(MoradTest, BadInputEndsThatConnectionOnly) {
    ASSERT_TRUE(start());
    Connection good(socket), bad(socket), huge(socket), unknown(socket);
    EXPECT_TRUE(contains(good.ask("{\"op\":\"status\"}"), "\"shutdown\":\"idle\""));

    EXPECT_EQ(bad.ask("this is not JSON"), "{\"error\":\"bad request: not a JSON object\",\"exit\":2}");
    EXPECT_EQ(bad.line(), "");  // closed

    huge.send(std::string(100 * 1024, '{'));
    EXPECT_EQ(huge.line(), "{\"error\":\"bad request: line too long\",\"exit\":2}");
    EXPECT_EQ(huge.line(), "");

    EXPECT_TRUE(contains(unknown.ask("{\"op\":\"frobnicate\"}"), "unknown operation"));
    EXPECT_TRUE(contains(unknown.ask("[1, 2]"), "not a JSON object"));

    EXPECT_TRUE(contains(good.ask("{\"op\":\"status\"}"), "\"watchdog\":{\"armed\":true,\"period\":6}"));
}

// The socket is open to root and its group (users here) only.
TEST_F(MoradTest, SocketOpenToRootAndItsGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take other users' credentials";
    ASSERT_TRUE(start());
    const std::string ask = " socat -t 5 - UNIX-CONNECT:" + socket + " 2>&1 <<'EOF'\n{\"op\":\"status\"}\nEOF\n";
    EXPECT_TRUE(contains(command_output("setpriv --reuid 65534 --regid 65534 --groups 100" + ask), "\"shutdown\""));
    std::string refused = command_output("setpriv --reuid 65534 --regid 65534 --clear-groups" + ask);
    EXPECT_TRUE(contains(refused, "Permission denied")) << refused;
}

// One user's connections cannot take every place (before, 64 idle ones
// locked even root out): a few places per user, the last kept for root and
// the admin group, and one that asks for nothing gives its place up.
TEST_F(MoradTest, OneUserCannotTakeEveryPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_TRUE(start("[socket]\npath = \"" + socket +
                      "\"\ngroup = \"users\"\nadmin_group = \"staff\"\nmax_clients = 8\n"
                      "max_clients_per_user = 2\nidle_timeout = 1\n"));
    std::vector<std::unique_ptr<Connection>> theirs;
    for (int fd : connect_as(65534, 100, socket, 3))
        theirs.push_back(std::make_unique<Connection>(fd));
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_TRUE(contains(theirs[0]->ask("{\"op\":\"status\"}"), "\"shutdown\":\"idle\""));
    EXPECT_EQ(theirs[1]->ask("{\"op\":\"monitor\"}"), "{\"monitor\":true}");
    EXPECT_EQ(theirs[2]->line(), "{\"error\":\"too many connections of uid 65534 (2)\",\"exit\":1}");
    Connection mine(socket);
    EXPECT_TRUE(contains(mine.ask("{\"op\":\"status\"}"), "\"shutdown\":\"idle\""));

    // The idle ones go; the monitor stays and gets the next notice.
    EXPECT_TRUE(theirs[0]->ended());
    EXPECT_TRUE(mine.ended());
    EXPECT_TRUE(logged("sent no request in 1 s"));
    sim.send_power_off(1);
    EXPECT_TRUE(contains(theirs[1]->line(), "\"event\":\"lvp_poweroff\""));
}

// Out of descriptors, the waiting connection keeps the socket readable:
// morad leaves it out of its poll for a while and says so once (it spun at
// a full core), and serves the connection once descriptors are free again.
TEST_F(MoradTest, SocketPausesWhileOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checks of that build test the object of a
    // virtual call by writing it into a pipe, which a daemon left without
    // descriptors cannot make: they report the call as invalid.
    GTEST_SKIP() << "the sanitizer build's checks need descriptors the test takes away";
#endif
    ASSERT_TRUE(start());
    const pid_t pid = morad->pid();
    rlimit saved{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(lowest_free_fd(pid));
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
    Connection waiting(socket);
    ASSERT_TRUE(waiting.ok());
    ASSERT_TRUE(logged("morad: cannot accept a connection"));
    const double before = cpu_seconds(pid);
    // Nothing to wait for: this is the time in which a spinning daemon shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_LT(cpu_seconds(pid) - before, 0.5);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
    EXPECT_TRUE(contains(waiting.ask("{\"op\":\"status\"}"), "\"shutdown\":\"idle\""));
    EXPECT_TRUE(logged("morad: accepting connections again"));
}

}  // namespace
