// SPDX-License-Identifier: MIT
// The simulated system controller seen from a raw line: greeting, power
// mode and scale, unknown commands, scripted answers, notices, the command
// record.
#include <gtest/gtest.h>

#include <thread>

#include "mora_line.h"
#include "mora_sim.h"

namespace {

// Drives both ends of one line: a test changes or scripts the simulator through sim and watches
// the raw bytes it sends through host. Google Test builds a new fixture for each test, so scripts,
// faults and settings never carry over. host is declared after sim and is therefore destroyed
// first, closing its descriptor before the simulator goes.
class MoraSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so host is never used unopened.
        ASSERT_EQ(sim.start(), 0);
        host.reset(new MoraLine(sim.path()));
        ASSERT_TRUE(host->is_open());
    }
    morasim::Controller sim;
    std::unique_ptr<MoraLine> host;
};

TEST_F(MoraSimTest, AnswersTheStartUpExchanges) {
    EXPECT_EQ(host->ask("Hello"), "OK");
    EXPECT_EQ(host->ask("MCBG"), "03");
    EXPECT_EQ(host->ask("MCVU3"), "0.01059");
    // The count comes back as four hex digits: 04B0 is 1200.
    EXPECT_EQ(host->ask("MCVG"), "04B0");
    sim.set_power_mode(2);
    sim.set_scale_reply(2, "0.5");
    sim.set_voltage_count(0x1234);
    EXPECT_EQ(host->ask("MCBG"), "02");
    EXPECT_EQ(host->ask("MCVU2"), "0.5");
    EXPECT_EQ(host->ask("MCVG"), "1234");
}

TEST_F(MoraSimTest, UnreadableCommandsAnswerAnError) {
    // The cases are an unknown word, a trailing character, a missing digit, one digit too many,
    // digits that are not hex, and the wrong case.
    for (const char* bad : {"XYZW", "MCVGX", "MCVU", "MCVU34", "MCBSZZ", "hello"})
        EXPECT_EQ(host->ask(bad), "ERR-C01") << bad;
    // The overlong command must give exactly one error: a second one would be read as the answer
    // to MCVU7 below, which is well formed and gets a different code.
    EXPECT_EQ(host->ask(std::string(100, 'A')), "ERR-C01");
    EXPECT_EQ(host->ask("MCVU7"), "ERR-E03");
    // Stray line ends never make a command.
    host->write_raw("\r\n\r");
    // Had a stray line end counted as a command, its error reply would be first in line here
    // instead of OK.
    EXPECT_EQ(host->ask("Hello"), "OK");
}

TEST_F(MoraSimTest, ScriptedAnswersReplaceTheNextCommandsOwn) {
    // Scripted answers queue up and are used one per command, in this order.
    sim.script(morasim::Answer::line("ERR-C01"));
    sim.script(morasim::Answer::notice_first("[GI:000100020003]"));
    sim.script(morasim::Answer::raw("garbled"));
    sim.script(morasim::Answer::nothing());
    EXPECT_EQ(host->ask("MCBG"), "ERR-C01");
    // Written raw because ask() skips lines that start with '[' and would swallow the notice.
    host->write_raw("MCBG\r");
    EXPECT_EQ(host->line(), "[GI:000100020003]");
    EXPECT_EQ(host->line(), "03");
    host->write_raw("MCBG\r");
    // The raw answer has no line feed, so line() would only time out; drain() returns the bare
    // bytes and shows that the usual 03 was not sent as well.
    EXPECT_EQ(host->drain(200), "garbled");
    host->write_raw("MCBG\r");
    EXPECT_EQ(host->drain(200), "");
    EXPECT_EQ(host->ask("MCBG"), "03");

    // A word-bound answer waits for its word; an error reply means the
    // command was not carried out.
    sim.script(morasim::Answer::line("ERR-E01"), "MCBS");
    // MCBG does not match the word MCBS, so it gets its own answer and the scripted one stays
    // queued.
    EXPECT_EQ(host->ask("MCBG"), "03");
    EXPECT_EQ(host->ask("MCBS02"), "ERR-E01");
    EXPECT_EQ(host->ask("MCBG"), "03");
    EXPECT_EQ(host->ask("MCBS02"), "OK");
    EXPECT_EQ(host->ask("MCBG"), "02");

    sim.set_silent(true);
    host->write_raw("Hello\r");
    EXPECT_EQ(host->drain(200), "");
    sim.set_silent(false);
    EXPECT_EQ(host->ask("Hello"), "OK");
}

TEST_F(MoraSimTest, LateAnswersKeepTheirOrder) {
    sim.script(morasim::Answer::late(300));
    auto t0 = std::chrono::steady_clock::now();
    // Both commands go out in one write; only the first is delayed, and the second's answer has to
    // wait behind it.
    host->write_raw("MCBG\rMCVG\r");
    EXPECT_EQ(host->line(), "03");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_EQ(host->line(), "04B0");
}

TEST_F(MoraSimTest, SendsNoticesOnDemand) {
    // Each axis is sent as 16-bit two's complement in hex: -1 is FFFF, -32768 is 8000 and 32767 is
    // 7FFF.
    sim.send_alarm_sample(-1, -32768, 32767);
    EXPECT_EQ(host->line(), "[GI:FFFF80007FFF]");
    sim.send_power_off(1);
    EXPECT_EQ(host->line(), "[0001:LOW-VOLTAGE]");
    sim.send_notice("[0000X]");
    EXPECT_EQ(host->line(), "[0000X]");
    sim.send_raw("ab\r\n");
    // Raw bytes get no framing of their own, and line() strips only the line feed, so the carriage
    // return stays.
    EXPECT_EQ(host->line(), "ab\r");
}

TEST_F(MoraSimTest, StreamsAlarmSamplesAtARate) {
    sim.set_acceleration(1, -2, 3);
    auto t0 = std::chrono::steady_clock::now();
    sim.start_alarm_stream(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sim.stop_alarm_stream();
    // Taken before drain(), whose quiet time must not count as streaming time.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string all = host->drain(200);
    size_t count = 0;
    for (size_t at = all.find("[GI:0001FFFE0003]\n"); at != std::string::npos;
         at = all.find("[GI:0001FFFE0003]\n", at + 1))
        ++count;
    // One sample is 18 bytes with its line feed, so a partial line or any other byte would break
    // the equality.
    EXPECT_EQ(count * 18, all.size()) << "only whole samples";
    EXPECT_GE(count, 40u);  // 100 due; a loaded machine may lag
    // The limit follows the measured time, since the sleep may overrun; the extra one allows for a
    // sample right at the start: 0.5 s gives at most 101.
    EXPECT_LE(double(count), 200 * seconds + 1);
}

TEST_F(MoraSimTest, RecordsEveryCommandInOrder) {
    host->write_raw("Hello\rMCBG\rNOPE\r");
    std::string c;
    for (const char* expected : {"Hello", "MCBG", "NOPE"}) {
        ASSERT_TRUE(sim.wait_command(&c, 2000));
        EXPECT_EQ(c, expected);
    }
    EXPECT_FALSE(sim.wait_command(&c, 50));
    // Waiting by word still finds MCBG although the plain waits above have passed it; a second
    // wait for it fails, as it was sent once.
    ASSERT_TRUE(sim.wait_command("MCBG", &c, 2000));
    EXPECT_EQ(c, "MCBG");
    EXPECT_FALSE(sim.wait_command("MCBG", &c, 50));
    // Waiting takes nothing out of the record.
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"Hello", "MCBG", "NOPE"}));
    sim.clear_commands();
    EXPECT_TRUE(sim.commands().empty());
    host->write_raw("MCVG\r");
    ASSERT_TRUE(sim.wait_command(&c, 2000));
    EXPECT_EQ(c, "MCVG");
}

TEST_F(MoraSimTest, StateChangesSendTheirNotices) {
    sim.set_ignition(false);
    EXPECT_EQ(host->line(), "[0000:IGNITION-OFF]");
    EXPECT_EQ(host->ask("IGNG"), "OFF");
    // 0x0100 is 256, down from the 1200 reported at start, and low enough to trigger the notice.
    sim.set_voltage_count(0x0100);
    EXPECT_EQ(host->line(), "[0001:LOW-VOLTAGE]");
}

TEST_F(MoraSimTest, LineFaultsDamageLinesAsSet) {
    morasim::LineFaults cut;
    cut.cut_fraction = 1.0;
    sim.set_line_faults(cut);
    std::string damaged = host->ask("ATF1");
    EXPECT_LT(damaged.size(), std::string("*PLF:SIMBOARD-12*").size());

    morasim::LineFaults drop;
    drop.drop_byte_fraction = 1.0;
    sim.set_line_faults(drop);
    host->write_raw("ATF1\r");
    // The reply is 17 characters and a line feed; one byte lost of 18 leaves 17. The lost byte may
    // be the line feed itself, hence drain() and not line().
    EXPECT_EQ(host->drain(200).size(), std::string("*PLF:SIMBOARD-12*").size());

    morasim::LineFaults garbage;
    garbage.garbage_fraction = 1.0;
    sim.set_line_faults(garbage);
    std::string line = host->ask("MCBG");
    EXPECT_GT(line.size(), 2u);
    // The garbage stands ahead of the reply on the same line, so the reply is still its tail.
    EXPECT_EQ(line.substr(line.size() - 2), "03");

    // A pause long enough that a loaded machine's late read still falls
    // within it.
    morasim::LineFaults stall;
    stall.stall_ms = 1000;
    sim.set_line_faults(stall);
    host->write_raw("MCBG\r");
    EXPECT_EQ(host->line(400), "<timeout>");
    // The reply was held back, not lost: the timed-out call above took nothing from the line.
    EXPECT_EQ(host->line(5000), "03");

    sim.set_line_faults(morasim::LineFaults());
    EXPECT_EQ(host->ask("MCBG"), "03");
}

TEST_F(MoraSimTest, RebootIsSilentThenForgetsUnsavedSettings) {
    EXPECT_EQ(host->ask("MCAS11"), "OK");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(host->ask("ATWS"), "OK");
    EXPECT_TRUE(sim.rebooting());
    host->write_raw("MCAG\r");
    EXPECT_EQ(host->drain(300), "");
    // The ten-second bound makes a reboot that never ends fail the checks below instead of hanging
    // the test.
    while (sim.rebooting() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    // 01 instead of the 11 set above: the setting did not survive the reboot.
    EXPECT_EQ(host->ask("MCAG"), "01");
    EXPECT_EQ(sim.state().measured.reboots, 1u);
}

}  // namespace
