// SPDX-License-Identifier: MIT
// Read-modify-writes of the two halves of one paired setting from two
// threads at once, while a second process tries to open the library.
#include "exchange_table.h"

#include <atomic>
#include <thread>

#include "child_process.h"
#include "mora_commander.h"
#include "os_mutex.h"

namespace {

using Concurrency = ControllerSession;

// A step whose lock or reply wait ran out is repeated (each try waits at
// least the lock's time-out, so this never spins), a few times at most.
template <typename Step>
int retried(Step step) {
    int rc = MORA_ERR_BUSY;
    for (int tries = 0; tries < 20 && (rc == MORA_ERR_BUSY || rc == MORA_ERR_TIMEOUT); ++tries)
        rc = step();
    return rc;
}

// Sets the flag through `set` and reads it back through `get`, round after
// round; only this thread changes this half, so the read must give what was
// set. A refused lock or a time-out writes nothing certain, so the step is
// repeated; a read that disagrees is a lost change.
int lost_changes(int rounds, int (*set)(char), int (*get)(char*)) {
    int lost = 0;
    for (int i = 0; i < rounds; ++i) {
        const char want = char(i % 2);
        char got = 7;
        if (retried([&] { return set(want); }) != MORA_OK || retried([&] { return get(&got); }) != MORA_OK ||
            got != want)
            ++lost;
    }
    return lost;
}

TEST_F(Concurrency, BothHalvesOfAPairedSettingSurvive) {
    constexpr int kRounds = 40;
    std::atomic<int> alive_lost{-1}, at_lost{-1};
    std::thread alive([&] { alive_lost = lost_changes(kRounds, mora_pm_set_alive_mode, mora_pm_get_alive_mode); });
    std::thread at([&] { at_lost = lost_changes(kRounds, mora_pm_set_at_mode, mora_pm_get_at_mode); });

    // Meanwhile another process opens the library: it is refused before it
    // touches the line, and leaves the locks of this one working.
    ChildProcess second("moractl", {"power"});
    ASSERT_GT(second.pid(), 0);
    EXPECT_EQ(second.wait_exit(20000), 1);
    EXPECT_NE(second.err_text().find("MORA_ERR_OPEN_FAILED"), std::string::npos) << second.err_text();

    alive.join();
    at.join();
    EXPECT_EQ(alive_lost, 0);
    EXPECT_EQ(at_lost, 0);
    morasim::State s = sim.state();
    EXPECT_TRUE(s.settings.alive_mode);  // the last round sets 1
    EXPECT_TRUE(s.settings.at_mode);
    // A change written from a stale read need not show in the read-backs
    // (the next round may set the value it restored), so the controller's
    // record shows it: each write comes straight after its own read, with
    // nothing of the other thread in between.
    std::vector<std::string> sent = sim.commands();
    int writes = 0;
    for (size_t i = 0; i < sent.size(); ++i)
        if (sent[i].compare(0, 4, "MCAS") == 0) {
            ++writes;
            EXPECT_TRUE(i > 0 && sent[i - 1] == "MCAG") << "command " << i << ": " << sent[i] << " after "
                                                        << (i > 0 ? sent[i - 1] : "nothing");
        }
    EXPECT_GE(writes, 2 * kRounds);
}

// Between the read and the write of a read-modify-write no other thread
// may take the command lock: a thread that keeps trying it never finds the
// controller's record ending in a read.
TEST_F(Concurrency, TheCommandLockIsHeldFromTheReadToTheWrite) {
    std::atomic<bool> done{false};
    std::atomic<int> taken{0}, between{0};
    std::thread prober([&] {
        while (!done) {
            if (mora->command_lock->timed_lock(0) != 0)
                continue;
            ++taken;
            std::vector<std::string> sent = sim.commands();
            if (!sent.empty() && (sent.back() == "MCAG" || sent.back() == "MCCG" || sent.back() == "RTAG"))
                ++between;
            mora->command_lock->unlock();
            std::this_thread::yield();
        }
    });
    // Each kind of read-modify-write: alive and AT modes, LVP enables, wake
    // time and wake mode.
    const std::function<int(int)> changes[] = {
        [](int i) { return mora_pm_set_alive_mode(char(i % 2)); },
        [](int i) { return mora_pm_set_at_mode(char(i % 2)); },
        [](int i) { return i % 2 ? mora_pm_lvp_preboot_enable() : mora_pm_lvp_postboot_disable(); },
        [](int i) { return mora_alarm_set_wakeup_time(mora_alarm_wakeup_time_t{1, uint8_t(i % 24), 30}); },
        [](int i) { return mora_alarm_set_wakeup_mode(mora_alarm_mode(i % 4 - 1)); },
    };
    for (int i = 0; i < 25; ++i) {
        int rc = changes[i % 5](i / 5);
        EXPECT_TRUE(rc == MORA_OK || rc == MORA_ERR_BUSY) << i << ": " << rc;
    }
    done = true;
    prober.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(between, 0);
}

}  // namespace
