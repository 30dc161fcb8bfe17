// SPDX-License-Identifier: MIT
// A session through the controller's outages: after a reboot or a reset the
// controller is back in its defaults, and the library puts back what the
// application set before it delivers traffic again; a device that went
// away is reopened only when it is the same device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "sim_session.h"
#include "telk.h"
#include "telk_sim.h"

namespace {

using testwait::eventually;

// What the controller holds that an application sets.
struct Held {
    std::array<uint8_t, 3> modes;
    telksim::ChannelState channel[2];
    std::vector<uint8_t> mids;
    std::vector<uint16_t> pids;
};

Held held_by(const telksim::Controller& sim) {
    return {sim.mode_bytes(), {sim.channel_state(0), sim.channel_state(1)}, sim.j1708_filters(),
            sim.j1587_filters()};
}

bool same_slots(const telksim::ChannelState& a, const telksim::ChannelState& b) {
    for (size_t i = 0; i < a.slots.size(); ++i) {
        const auto &x = a.slots[i], &y = b.slots[i];
        if (x.used != y.used || (x.used && (x.mode != y.mode || x.extended != y.extended || x.filter != y.filter)))
            return false;
    }
    return true;
}

bool same_channel(const telksim::ChannelState& a, const telksim::ChannelState& b) {
    return a.mode_byte == b.mode_byte && a.speed_code == b.speed_code && a.timing_block == b.timing_block &&
           a.block == b.block && a.bus_mode == b.bus_mode && same_slots(a, b) && a.pgns == b.pgns &&
           a.address == b.address && a.name == b.name && a.obd2_filters == b.obd2_filters;
}

bool same(const Held& a, const Held& b) {
    return a.modes == b.modes && same_channel(a.channel[0], b.channel[0]) &&
           same_channel(a.channel[1], b.channel[1]) && a.mids == b.mids && a.pids == b.pids;
}

// Every kind of setting an application makes, on both channels and the
// J1708 port, including changes after the first (a removed slot and PGN,
// a cleared list set anew).
void set_everything(telksim::Controller& sim) {
    ASSERT_EQ(telk_set_mode(TELK_MODE_J1939, TELK_MODE_OBD2, TELK_MODE_J1587), TELK_OK);
    ASSERT_EQ(telk_can_set_speed(0, TELK_CAN_SPEED_500K), TELK_OK);
    ASSERT_EQ(telk_can_set_speed_listen_mode(1, telk_can_speed(5)), TELK_OK);  // a timing block
    telk_can_mask_t wide = {0, 3, 1, 1, {0x18FEF100, 0x1FFFFFFF, 0, 0}};
    telk_can_mask_t narrow = {0, 0, 0, 0, {0x7E8, 0x7FF, 0x7DF, 0x7FF}};
    ASSERT_EQ(telk_can_set_mask(0, &wide), TELK_OK);
    ASSERT_EQ(telk_can_set_mask(1, &narrow), TELK_OK);
    narrow.index = 5;
    ASSERT_EQ(telk_can_set_mask(1, &narrow), TELK_OK);
    ASSERT_EQ(telk_can_remove_mask(1, 0), TELK_OK);
    for (unsigned pgn : {0xF004u, 0xFEEEu, 0xFECAu, 0x1FEF1u})
        ASSERT_EQ(telk_j1939_add_mask(0, pgn), TELK_OK);
    ASSERT_EQ(telk_j1939_remove_mask(0, 0xFECA), TELK_OK);
    ASSERT_EQ(telk_j1939_add_mask(1, 0xEA00), TELK_OK);
    ASSERT_EQ(telk_obd2_add_mask(1, 0xE8), TELK_OK);
    ASSERT_EQ(telk_obd2_add_mask(1, 0xE9), TELK_OK);
    ASSERT_EQ(telk_j1708_add_mask(0x80), TELK_OK);
    ASSERT_EQ(telk_j1708_remove_all_mask(), TELK_OK);
    ASSERT_EQ(telk_j1708_add_mask(0x8E), TELK_OK);
    ASSERT_EQ(telk_j1587_add_mask(190), TELK_OK);
    ASSERT_EQ(telk_j1587_add_mask(300), TELK_OK);
    telk_j1939_config_t config = {0x25, 1, 0, 0, 0, 0x81, 0, 0, 0x123, 0x4567};
    ASSERT_EQ(telk_j1939_set_config(0, &config), TELK_OK);
    // The reply-less requests have been acted on once a later request is
    // answered.
    char version[16];
    ASSERT_EQ(telk_firmware_get_version(version), TELK_OK);
    telksim::ChannelState c1 = sim.channel_state(1);
    ASSERT_TRUE(c1.timing_block);
    ASSERT_EQ(c1.bus_mode, TELK_CAN_BUS_MODE_LISTEN);
}

// The ways a controller loses what it was told.
enum class Loss { reboot, reset };

class SettingsBack : public SimSession, public ::testing::WithParamInterface<Loss> {};

TEST_P(SettingsBack, EverySettingIsInForceAgain) {
    ASSERT_NO_FATAL_FAILURE(set_everything(sim));
    const Held before = held_by(sim);
    if (GetParam() == Loss::reboot)
        sim.reboot();
    else
        ASSERT_EQ(telk_firmware_reset(), TELK_OK);
    ASSERT_FALSE(same(held_by(sim), before) && GetParam() == Loss::reboot)
        << "the reboot did not reset the controller";
    EXPECT_TRUE(eventually([&] { return same(held_by(sim), before); }, 15000))
        << "the controller did not get the settings back";
    // The session goes on as before.
    sim.set_firmware_version(8, 1);
    char version[16];
    ASSERT_TRUE(eventually([&] { return telk_firmware_get_version(version) == TELK_OK; }, 5000));
    EXPECT_STREQ(version, "8.1");
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsBack, ::testing::Values(Loss::reboot, Loss::reset),
                         [](const ::testing::TestParamInfo<Loss>& p) {
                             return p.param == Loss::reboot ? "Reboot" : "Reset";
                         });

class RebootedBus : public SimSession {};

// A listening session makes no requests: the library notices the reboot
// itself. Until the channel is back in J1939 mode with its PGN list, what
// the controller forwards (plain CAN frames, groups the list keeps out)
// must not reach the queues.
TEST_F(RebootedBus, J1939TrafficResumesWithNothingOfTheDefaults) {
    ASSERT_EQ(telk_set_mode(TELK_MODE_J1939, TELK_MODE_CAN, TELK_MODE_J1708), TELK_OK);
    ASSERT_EQ(telk_j1939_add_mask(0, 0xF004), TELK_OK);
    std::atomic<bool> feeding{true};
    std::thread bus([&] {
        telksim::CanFrame eec1{0, 0x0CF00400, true, false, {1, 2, 3, 4, 5, 6, 7, 8}};
        telksim::CanFrame et1{0, 0x18FEEE00, true, false, {9, 9, 9, 9, 9, 9, 9, 9}};
        while (feeding) {
            sim.bus_frame(eec1);
            sim.bus_frame(et1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    unsigned j1939 = 0, can = 0, other_pgn = 0;
    auto read_all = [&] {
        telk_j1939_message_t m;
        while (telk_j1939_read(&m) == TELK_OK) {
            ++j1939;
            other_pgn += m.pgn != 0xF004;
        }
        telk_can_message_t c;
        while (telk_can_read(&c) == TELK_OK)
            ++can;
        return j1939 > 0;
    };
    EXPECT_TRUE(eventually(read_all, 5000)) << "no group before the reboot";
    sim.reboot();
    // A slow controller: the settings take a while to go back, and the
    // bus goes on meanwhile.
    sim.set_reply_delay_ms(100);
    read_all();  // what was queued before
    j1939 = 0;
    EXPECT_TRUE(eventually(read_all, 15000)) << "no group after the reboot";
    // Some more traffic after the recovery.
    const unsigned resumed = j1939;
    EXPECT_TRUE(eventually([&] { return read_all() && j1939 > resumed + 20; }, 5000));
    feeding = false;
    bus.join();
    read_all();
    EXPECT_EQ(can, 0u) << "plain CAN records of the controller's default mode";
    EXPECT_EQ(other_pgn, 0u) << "groups of the default (empty) PGN list";
}

// A pseudo-terminal's number goes to the next terminal opened once the
// last descriptor of the old one is closed. A session on a pseudo-terminal
// under its own name that went away must never open that next terminal.
TEST(GoneDevice, APseudoTerminalNumberIsNotTakenOverOnceItsTerminalWentAway) {
    telksim::Controller sim;  // no link: the session gets /dev/pts/N itself
    ASSERT_EQ(sim.start(), 0);
    std::string path = sim.path();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    ASSERT_EQ(telk_init(&path[0]), TELK_OK);
    sim.unplug();

    // Keep opening terminals, holding every number below the old one, until
    // one gets it or the library has had several chances to reopen the path.
    struct Terminal {
        int master;
        std::string name;
    };
    std::vector<Terminal> held;
    auto close_all = [&] {
        for (auto& t : held)
            ::close(t.master);
        held.clear();
    };
    Terminal taken{-1, ""};
    const auto t0 = std::chrono::steady_clock::now();
    while (taken.master < 0 && testwait::ms_since(t0) < 4000) {
        int m = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m, 0);
        ASSERT_EQ(grantpt(m), 0);
        ASSERT_EQ(unlockpt(m), 0);
        Terminal t{m, ptsname(m)};
        const int number = std::stoi(t.name.substr(9));
        if (t.name == path) {
            taken = t;
        } else {
            held.push_back(t);
            if (number > std::stoi(path.substr(9))) {
                close_all();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    close_all();
    if (taken.master >= 0) {
        // Another program's terminal now: open on its side, set up as a
        // terminal program leaves it.
        int slave = ::open(taken.name.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios before;
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        // The library retries every 1.2 s: give it three tries.
        pollfd p{taken.master, POLLIN, 0};
        const int ready = poll(&p, 1, 4000);
        EXPECT_EQ(ready, 0) << "the session wrote to another program's terminal";
        termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the session changed another program's terminal";
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        ::close(slave);
        ::close(taken.master);
    }
    EXPECT_EQ(telk_deinit(), TELK_OK);
    sim.stop();
}

// A fixed path something is mounted on (box-sim binds the controller's
// pseudo-terminal over /dev/ttyA0 for its command) is followed anew: a
// device plugged in again under it is a new pseudo-terminal.
TEST(GoneDevice, AFixedPathBoundOverTheDeviceIsFollowedWhenItIsPluggedInAgain) {
    const std::string box_sim = std::string(TELK_BIN_DIR) + "/box-sim";
    if (access(box_sim.c_str(), X_OK) != 0)
        GTEST_SKIP() << "box-sim is not built";
    char dir[] = "/tmp/telk-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string scenario = std::string(dir) + "/unplug.toml";
    FILE* f = std::fopen(scenario.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[trip]\nduration = 12\n[vehicle]\nengine_speed = [{ at = 0, rpm = 800 }]\n"
               "[faults]\nunplug = [{ at = 3, until = 5, device = \"vehicle-bus\" }]\n",
               f);
    std::fclose(f);
    const std::string command = "'" + box_sim + "' '" + scenario + "' -q --run '" + TELK_BIN_DIR +
                                "/telkdump' /dev/ttyA0 -m j1939 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    // "(seconds.micro) can0 j1939 ...": the first group's time and the last.
    double first = 0, last = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        double t;
        if (std::sscanf(line, "(%lf)", &t) != 1)
            continue;
        if (first == 0)
            first = t;
        last = t;
    }
    EXPECT_EQ(pclose(out), 0);
    std::remove(scenario.c_str());
    rmdir(dir);
    ASSERT_GT(first, 0) << "no group before the unplug";
    EXPECT_GT(last - first, 7.0) << "no group after the device was plugged in again";
}

}  // namespace
