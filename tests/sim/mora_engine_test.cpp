// SPDX-License-Identifier: MIT
// The simulated system controller's command engine, driven directly with a
// clock of the test's own: every command family's replies and refusals, the
// state it keeps, the clock and watchdog, and the notices its state calls
// for.
#include <gtest/gtest.h>

#include <random>

#include "engine.h"
#include "wake_alarm.h"

namespace {

using morasim::Clock;
using morasim::Engine;
using morasim::State;

// Drives the command engine without a line or a thread: each test passes commands and the current
// time to Engine::handle, or edits the state through Engine::change, and compares the lines that
// come back. The engine and its state last for one test, so exchanges in a list build on those
// before them and their order matters. Time moves only when a test advances its own clock value,
// which makes clock and watchdog results exact. Lines that begin with '[' are notices; the others
// are replies.
struct Exchange {
    const char* command;
    const char* reply;
};

class EngineTest : public ::testing::Test {
protected:
    // The reply (the line that is not a notice) to one command.
    std::string ask(const std::string& command) {
        // Notices are dropped here, so a test that expects one must call engine.handle or change
        // itself.
        for (const std::string& line : engine.handle(command, now).lines)
            if (line[0] != '[')
                return line;
        return "<none>";
    }
    void run(const std::vector<Exchange>& exchanges) {
        for (const Exchange& e : exchanges)
            EXPECT_EQ(ask(e.command), e.reply) << e.command;
    }
    // Stands for something happening to the device rather than a command; what comes back is the
    // notices the edit raised.
    std::vector<std::string> change(const std::function<void(State&)>& edit) { return engine.change(edit, now); }

    // Must stay declared before engine, which is initialized from it.
    Clock::time_point now = Clock::now();
    Engine engine{now};
};

// The digits after WKMS are a position, counted from 0, and a value: 61, 31 and 10 turn "-100--0-"
// into "-001--1-". The refusals differ by cause: position 5 shows '-' and gives ERR-M10, value 2
// gives ERR-E03, and a missing digit gives ERR-C01. MCPS200100 is refused as 0x0100 lies below
// 0x0320, the first figure MCPR2 reports.
TEST_F(EngineTest, SystemAndPowerCommands) {
    run({
        {"Hello", "OK"}, {"ATF1", "*PLF:SIMBOARD-12*"}, {"ATF0", "*VER:1.23*"}, {"ATF0X", "ERR-C01"},
        {"IGMG", "1"}, {"IGMS2", "OK"}, {"IGMG", "2"}, {"IGMS3", "ERR-E03"}, {"IGNG", "ON"},
        {"WKMG", "-100--0-"}, {"WKMS61", "OK"}, {"WKMS31", "OK"}, {"WKMS10", "OK"}, {"WKMG", "-001--1-"},
        {"WKMS51", "ERR-M10"}, {"WKMS62", "ERR-E03"}, {"WKMS9", "ERR-C01"},
        {"WKPG", "20"},
        {"MPAG", "0"}, {"MPAS1", "OK"}, {"MPAG", "1"},
        {"SDMG", "00"}, {"SDMS11", "OK"}, {"SDMG", "01"}, {"SDMS21", "ERR-M10"}, {"SDMS12", "ERR-E03"},
        {"MCAG", "01"}, {"MCAS10", "OK"}, {"MCAG", "10"}, {"MCAS1", "ERR-C01"}, {"MCAS12", "ERR-E03"},
        {"MCUG3", "0000"}, {"MCUS3012C", "OK"}, {"MCUG3", "012C"}, {"MCUG9", "ERR-E03"},
        {"MCBG", "03"}, {"MCBS02", "OK"}, {"MCBG", "02"}, {"MCVU2", "0.01089"}, {"MCBS04", "ERR-E03"},
        {"MCPR2", "03200A00043E"}, {"MCPG20", "043E"}, {"MCPS21045A", "OK"}, {"MCPG21", "045A"},
        {"MCPG20", "043E"}, {"MCPS200100", "ERR-E03"}, {"MCPD2", "OK"}, {"MCPG21", "043E"},
        {"MCCG", "11"}, {"MCCS10", "OK"}, {"MCCG", "10"},
        {"MSSG", "0"}, {"MSSS1", "OK"}, {"MSSG", "1"}, {"MSDG", "001E"}, {"MSDSFFFF", "OK"}, {"MSDG", "FFFF"},
        {"ATPO", "OK"},
    });
    EXPECT_EQ(engine.state().measured.power_off_requests, 1u);
}

// Positions 7 and 8 of the MCG reply exclude each other: MCS81 sets 8 and clears 7, so "10" at the
// end becomes "01", while MCS70 is refused.
TEST_F(EngineTest, PeripheralAndPoeCommands) {
    run({
        {"MCG", "111----10"}, {"MCS20", "OK"}, {"MCS81", "OK"}, {"MCG", "110----01"}, {"MCS70", "ERR-E03"},
        {"MCS31", "ERR-M10"}, {"MCS02", "ERR-E03"},
        {"RRVG", "0"}, {"RRVS1", "OK"}, {"RRVG", "1"}, {"RRVS2", "ERR-E03"},
        {"RADG", "0"}, {"RADS1", "OK"}, {"RADG", "1"}, {"USBR", "OK"},
        {"PSDG0", "04"}, {"PSCG0", "02"}, {"PSPG0", "11"}, {"PSDG1", "00"}, {"PSPG1", "00"}, {"PSER0", "OK"},
        {"PSPG0", "11"}, {"PSDG4", "ERR-E03"}, {"PSDG", "ERR-C01"},
    });
    // Takes hardware off the board. Its positions in MCG then read '-', and commands for it answer
    // ERR-M10 instead of changing anything.
    change([](State& s) {
        s.board.peripherals[1] = false;
        s.board.sim_switch = false;
        s.board.poe = false;
    });
    run({{"MCG", "1-0------"}, {"MCS11", "ERR-M10"}, {"MCS81", "ERR-M10"}, {"PSDG0", "ERR-M10"}});
}

TEST_F(EngineTest, SensorCommands) {
    run({
        {"GSG", "OFF"}, {"GSV", "I000000000000"}, {"GSO", "OK"}, {"GSG", "ON"}, {"GSV", "V000000000100"},
        {"GSRG", "00"}, {"GSRS03", "OK"}, {"GSRG", "03"}, {"GSRS04", "ERR-E03"}, {"GSRS100", "ERR-C01"},
        {"GSWG", "10"}, {"GSWSFF", "OK"}, {"GSWG", "FF"}, {"GSIG", "20"}, {"GSISF0", "OK"}, {"GSIG", "F0"},
        {"ARGI01", "OK"}, {"GSF", "OK"}, {"GSG", "OFF"},
        {"PSG", "OFF"}, {"PSPG", "I"}, {"PSTG", "I"}, {"PSO", "OK"}, {"PSPG", "P003F5000"}, {"PSTG", "TDF30"},
        {"PSF", "OK"},
    });
    // PSPG without a digit asks the sensor, PSPG0 asks a PoE port, so with both sensors gone the
    // second must still answer.
    change([](State& s) {
        s.board.gsensor = false;
        s.board.psensor = false;
    });
    run({{"GSO", "ERR-G02"}, {"GSV", "ERR-G02"}, {"ARGI01", "ERR-G02"}, {"PSO", "ERR-P02"}, {"PSPG", "ERR-P02"},
         {"PSPG0", "11"}});
}

TEST_F(EngineTest, WakeAlarmBytesReadBackAsWritten) {
    // Each value is BCD with its bits in reverse order: 30 is 0x30, reversed 0x0C, and bit 0
    // carries the mode, giving 0x0D. Hour 14 is 0x14, reversed 0x28, plus 0x02 for the afternoon
    // and 0x01 for the mode, giving 0x2B.
    run({{"RTAG", "000000"}, {"RTASC02B0D", "OK"}, {"RTAG", "C02B0D"}});
    morasim::WakeAlarm a = morasim::decode_wake_alarm(engine.state().settings.wake_alarm);
    EXPECT_EQ(a.week_day, 3u);
    EXPECT_EQ(a.hour, 14u);
    EXPECT_EQ(a.minute, 30u);
    EXPECT_EQ(a.mode, 1);
    // Encoding as the host does it: 59 is 0x9A, 23 with the afternoon flag 0xC6.
    EXPECT_EQ(morasim::encode_alarm_value(59), 0x9A);
    EXPECT_EQ(morasim::encode_wake_alarm({6, 23, 59, -1})[1], 0xC6);
    EXPECT_EQ(morasim::encode_wake_alarm({3, 14, 30, 1}), (std::array<uint8_t, 3>{{0xC0, 0x2B, 0x0D}}));
    // Below 80 the top BCD bit is clear, so its mirror, bit 0, stays free.
    for (unsigned v = 0; v < 80; ++v)
        EXPECT_EQ(morasim::decode_alarm_value(morasim::encode_alarm_value(v)), v);
    // Week day 7 (0xE0), hour 24 (0x24) and minute 60 (0x06) are refused.
    run({{"RTASE00000", "ERR-E03"}, {"RTAS002400", "ERR-E03"}, {"RTAS000006", "ERR-E03"}, {"RTAG", "C02B0D"}});
}

TEST_F(EngineTest, ClockRunsAndRefusesDatesThatDoNotExist) {
    // The bytes are year from 2000, month, day, week day, hour, minute and second, in hex: 10 02
    // 1D 01 0D 05 09 is Monday 2016-02-29 13:05:09.
    run({{"RTCS10021D010D0509", "OK"}, {"RTCG", "10021D010D0509"}});
    now += std::chrono::seconds(11 * 3600 + 54 * 60 + 51);  // to 2016-03-01 01:00:00, a day on
    EXPECT_EQ(ask("RTCG"), "10030102010000");
    // The week day is checked for its range of 0 to 6 but not against the date: 29 February 2024
    // was a Thursday, yet 01 is accepted.
    run({
        {"RTCS18021D010D0509", "OK"},  // 29 February 2024 exists, 2023 does not
        {"RTCS17021D010D0509", "ERR-E03"}, {"RTCS18041F010D0509", "ERR-E03"}, {"RTCS18040001000000", "ERR-E03"},
        {"RTCS18000101000000", "ERR-E03"}, {"RTCS18010107000000", "ERR-E03"}, {"RTCS18010101180000", "ERR-E03"},
        {"RTCS6401010100003C", "ERR-E03"}, {"RTCS100C1F06173B3B", "OK"}, {"RTCG", "100C1F06173B3B"},
    });
    now += std::chrono::seconds(1);
    EXPECT_EQ(ask("RTCG"), "11010100000000");  // into the next year, Saturday to Sunday
}

TEST_F(EngineTest, WatchdogCountsDownAndRestarts) {
    run({{"WDTG", "003C"}, {"WDCG", "003C"}, {"WDTS012C", "OK"}, {"WDTG", "012C"}, {"WDTS0000", "ERR-E03"},
         {"WDTE", "OK"}});
    now += std::chrono::seconds(100);
    // 0x012C is 300 seconds; after 100 of them 200 remain, 0x00C8.
    EXPECT_EQ(ask("WDCG"), "00C8");
    run({{"WDTR", "OK"}, {"WDCG", "012C"}});
    now += std::chrono::seconds(300);
    // Exactly 300 seconds after WDTR the count has run out and begun again at the full time. The
    // command goes first because it hands the engine the new time; the expiry counter is read
    // after it.
    EXPECT_EQ(ask("WDCG"), "012C");
    EXPECT_EQ(engine.state().measured.watchdog_expiries, 1u);
    run({{"WDTD", "OK"}});
    now += std::chrono::seconds(1000);
    EXPECT_EQ(ask("WDCG"), "012C");
    EXPECT_EQ(engine.state().measured.watchdog_expiries, 1u);
}

TEST_F(EngineTest, NoticesWhenTheStateCallsForThem) {
    EXPECT_EQ(change([](State& s) { s.measured.ignition = false; }),
              std::vector<std::string>{"[0000:IGNITION-OFF]"});
    // Notices follow a change of state, so setting the same value again gives none.
    EXPECT_TRUE(change([](State& s) { s.measured.ignition = false; }).empty());
    // Below the post-boot threshold of power mode 3 (0x043E), once per fall.
    EXPECT_EQ(change([](State& s) { s.measured.voltage_count = 0x0400; }),
              std::vector<std::string>{"[0001:LOW-VOLTAGE]"});
    EXPECT_TRUE(change([](State& s) { s.measured.voltage_count = 0x03F0; }).empty());
    // Back above 0x043E, which arms the notice for another fall.
    change([](State& s) { s.measured.voltage_count = 0x04B0; });
    // Raising the threshold over the voltage is a fall too; it follows the reply.
    morasim::Output out = engine.handle("MCPS3104C0", now);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"OK", "[0001:LOW-VOLTAGE]"}));
    // With post-boot protection off nothing is announced.
    run({{"MCPD3", "OK"}, {"MCCS10", "OK"}});
    // MCPD3 has put the threshold back to 0x043E, below the present 0x04B0, so this drop would be
    // a fall if protection were on.
    EXPECT_TRUE(change([](State& s) { s.measured.voltage_count = 0x0100; }).empty());

    // Alarm readings: only with the sensor and its notices on, beyond 16 * threshold.
    auto shake = [&](int16_t x) { return change([x](State& s) { s.measured.acceleration = {{x, 0, 256}}; }); };
    EXPECT_TRUE(shake(1000).empty());
    run({{"GSO", "OK"}, {"ARGI01", "OK"}});
    // The threshold is 0x20, the value GSIG gives at the start: 16 * 32 = 512, which is not beyond
    // it. On the next line -513 is, since the sign does not count, and it prints as FDFF.
    EXPECT_TRUE(shake(512).empty());
    EXPECT_EQ(shake(-513), std::vector<std::string>{"[GI:FDFF00000100]"});
    run({{"ARGI00", "OK"}});
    EXPECT_TRUE(shake(1000).empty());
}

TEST_F(EngineTest, RebootRestoresTheSavedSettingsOnly) {
    // MCAS11 comes after EEUS, so it is not saved and the reboot brings back 01. The clock and the
    // measured voltage are not saved settings and carry on through the reboot.
    run({{"MCBS02", "OK"}, {"EEUS", "OK"}, {"MCAS11", "OK"}, {"RTCS10021D010D0509", "OK"}});
    change([](State& s) { s.measured.voltage_count = 0x0500; });
    engine.reboot(now);
    run({{"MCBG", "02"}, {"MCAG", "01"}, {"MCVG", "0500"}, {"RTCG", "10021D010D0509"}});
    run({{"MCAS11", "OK"}, {"EEUL", "OK"}, {"MCAG", "01"}});
    morasim::Output out = engine.handle("ATWS", now);
    EXPECT_EQ(out.lines, std::vector<std::string>{"OK"});
    // The engine only asks for the reboot; the caller carries it out with engine.reboot.
    EXPECT_TRUE(out.reboot);
}

// Whatever the arguments, every command gets exactly one reply, which fits
// the host's 32-byte reply buffer with its line end.
TEST_F(EngineTest, EveryCommandGetsOneReply) {
    const char* words[] = {"Hello", "ATF1", "ATF0", "EEUL", "EEUS", "ATPO", "IGMG", "IGMS", "IGNG", "WKMG",
                           "WKMS",  "WKPG", "MPAG", "MPAS", "SDMG", "SDMS", "MCVG", "MCVU", "MCBG", "MCBS",
                           "MCAG",  "MCAS", "MCUG", "MCUS", "MCPR", "MCPG", "MCPS", "MCPD", "MCCG", "MCCS",
                           "MSSG",  "MSSS", "MSDG", "MSDS", "RTCG", "RTCS", "RTAG", "RTAS", "WDTE", "WDTD",
                           "WDTR",  "WDTG", "WDTS", "WDCG", "MCG",  "MCS",  "RRVG", "RRVS", "RADG", "RADS",
                           "USBR",  "GSO",  "GSF",  "GSG",  "GSV",  "GSRG", "GSRS", "GSWG", "GSWS", "GSIG",
                           "GSIS",  "ARGI", "PSO",  "PSF",  "PSG",  "PSPG", "PSTG", "PSDG", "PSCG", "PSER"};
    const char chars[] = "0123456789ABCDEFabcdef-Z ";
    // The fixed seed makes each run try the same lines, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        std::string line = words[rng() % (sizeof words / sizeof *words)];
        // Adds 0 to 15 characters; the - 1 keeps the string's closing zero out of the choice.
        for (unsigned n = rng() % 16; n > 0; --n)
            line += chars[rng() % (sizeof chars - 1)];
        morasim::Output out = engine.handle(line, now);
        int replies = 0;
        for (const std::string& l : out.lines) {
            if (l[0] == '[')
                continue;
            // State carries over from round to round, so replies are also checked in settings left
            // by earlier random commands.
            ++replies;
            EXPECT_LE(l.size(), 30u) << line << " -> " << l;
        }
        ASSERT_EQ(replies, 1) << line;
        if (out.reboot)
            engine.reboot(now);
    }
}

}  // namespace
