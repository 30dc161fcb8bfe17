// SPDX-License-Identifier: MIT
// Exchanges with the simulated system controller on /dev/ttyS0: the one
// repetition, error replies, notices and stray line ends around a reply,
// late and overlong replies, the command lock; start-up of the commander;
// faults of the line and a rebooting controller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "at_commander.h"
#include "controller_line.h"
#include "mora.h"
#include "mora_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using morasim::Answer;

long elapsed_ms(Clock::time_point since) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// An open, ready session; each test starts with an empty command record.
class Exchanges : public ControllerLine {
protected:
    void SetUp() override {
        ControllerLine::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(mora_init(), MORA_OK);
        at = commander();
        sim.clear_commands();
    }
    int ask(const char* word, ATTiming timing = kRead) { return at->command(reply, timing, "%s\r", word); }

    MORASerialPortATCommander* at = nullptr;
    ATLine reply = {};
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    OSEventHandle handle{&cond, &mutex};
};

TEST_F(Exchanges, CommandErrorIsRepeatedOnceAndTheSecondReplyCounts) {
    sim.script(Answer::line("ERR-C01"), "MCVG");
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_STREQ(reply, "04B0\n");
    EXPECT_EQ(received(), (std::vector<std::string>{"MCVG", "MCVG"}));
}

TEST_F(Exchanges, CommandErrorTwiceIsAnErrorAfterExactlyTwoTransmissions) {
    sim.script(Answer::line("ERR-C01"), "MCVG");
    sim.script(Answer::line("ERR-C01"), "MCVG");
    EXPECT_EQ(ask("MCVG"), MORA_ERR_COMMAND_ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(received(), (std::vector<std::string>{"MCVG", "MCVG"}));
}

TEST_F(Exchanges, ErrorRepliesAreTranslatedWithoutARepetition) {
    struct Case {
        const char* reply;
        int status;
    };
    for (const Case& k : {Case{"ERR-M10", MORA_ERR_NOT_SUPPORTED}, Case{"ERR-E04", MORA_ERR_BUSY},
                          Case{"ERR-X05", MORA_ERR_UNKNOWN_ERROR}, Case{"ERR-P2", MORA_ERR_PSENSOR_ABSENT},
                          // Not both fields: a success reply for the command to read.
                          Case{"ERR-", MORA_OK}, Case{"ERR-Z", MORA_OK}}) {
        SCOPED_TRACE(k.reply);
        sim.clear_commands();
        sim.script(Answer::line(k.reply), "MCVG");
        EXPECT_EQ(ask("MCVG"), k.status);
        EXPECT_EQ(received().size(), 1u);
    }
}

TEST_F(Exchanges, ANoticeDuringTheWaitGoesToTheHandlerAndTheReplyAfterItCounts) {
    ASSERT_EQ(mora_pm_set_lvp_poweroff_event(&handle), MORA_OK);
    sim.script(Answer::notice_first("[0001:LOW-VOLTAGE]"), "MCVG");
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_STREQ(reply, "04B0\n");
    EXPECT_EQ(at->poweroff_events[1]->timed_wait(2000), 0);
}

TEST_F(Exchanges, LineEndsBeforeAReplyAreSkippedAndTheCarriageReturnInItStays) {
    sim.script(Answer::raw("\r\n\n\r04B0\r\n"), "MCVG");
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_STREQ(reply, "04B0\r\n");
}

// A reply that comes after its exchange gave up answers nobody: the next
// command gets its own reply, not that one.
TEST_F(Exchanges, ALateReplyIsNotTakenForTheNextCommandsAnswer) {
    sim.script(Answer::late(1000), "MCBG");
    const auto start = Clock::now();
    EXPECT_EQ(ask("MCBG"), MORA_ERR_TIMEOUT);
    EXPECT_LT(elapsed_ms(start), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the late "03" has arrived
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_STREQ(reply, "04B0\n");
    // Nor does a line nobody asked for.
    sim.send_raw("0123\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_STREQ(reply, "04B0\n");
}

// The wait for a late reply holds nobody up: the callers that come during
// it, from other threads and with their own commands, neither find the
// command lock busy nor take the late reply, which came before they sent.
TEST_F(Exchanges, WaitingForALateReplyKeepsNoOtherCallerOut) {
    sim.script(Answer::late(300), "MCBG");
    EXPECT_EQ(ask("MCBG"), MORA_ERR_TIMEOUT);
    struct Caller {
        const char* word;
        const char* own_reply;
        int rc = -1;
        ATLine reply = {};
    };
    Caller callers[] = {{"MCVG", "04B0\n"}, {"MCVG", "04B0\n"}, {"MCAG", "01\n"}};
    std::vector<std::thread> threads;
    for (Caller& c : callers)
        threads.emplace_back([&] { c.rc = at->command(c.reply, kRead, "%s\r", c.word); });
    for (std::thread& t : threads)
        t.join();
    for (const Caller& c : callers) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(c.rc, MORA_OK) << std::hex << c.rc;
        EXPECT_STREQ(c.reply, c.own_reply);
    }
}

// A line the controller had begun before the command went out cannot be its
// reply: the exchange fails rather than read the reply glued to it.
TEST_F(Exchanges, ALineBegunBeforeTheCommandIsNotTakenForItsReply) {
    sim.send_raw("12");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // read by the link before the command
    EXPECT_EQ(ask("MCVG"), MORA_ERR_TIMEOUT);  // not "1204B0"
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_STREQ(reply, "04B0\n");
}

// Lines longer than the 32-byte buffers are cut to 31 bytes; the line after
// is read whole.
TEST_F(Exchanges, OverlongLinesAreCutToTheBuffer) {
    sim.script(Answer::raw(std::string(40, '7') + "\n"), "MCVG");
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_EQ(std::string(reply), std::string(31, '7'));
    sim.send_notice("[" + std::string(60, 'N'));
    EXPECT_EQ(ask("MCVG"), MORA_OK);
    EXPECT_STREQ(reply, "04B0\n");
}

TEST_F(Exchanges, ACommandThatOverflowsTheTransmitBufferIsRefused) {
    std::string line(64, 'A');
    line += '\r';
    ATLine out;
    EXPECT_EQ(at->transactions(&line[0], int(line.size()), out, sizeof out, 120), MORA_ERR_BUSY);
    // The longest command line formats into 31 characters at most.
    EXPECT_EQ(at->command(out, kRead, "%s\r", std::string(31, 'B').c_str()), MORA_ERR_OUT_OF_RANGE);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(received().empty());
}

TEST_F(Exchanges, ABusyCommandLockAnswersBusyAndSendsNothing) {
    std::atomic<bool> held{false};
    std::thread holder([&] {
        MutexGuard hold(*at->command_lock);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    EXPECT_EQ(ask("MCVG"), MORA_ERR_BUSY);
    EXPECT_GE(elapsed_ms(start), 100);
    holder.join();
    EXPECT_TRUE(received().empty());
}

// A caller holding the command lock exchanges with command_under_lock(); no
// other exchange gets in between its commands.
TEST_F(Exchanges, ExchangesUnderTheHeldLockAreNotInterleaved) {
    std::thread other;
    {
        MutexGuard hold(*at->command_lock, kRead.timeout_ms);
        ASSERT_TRUE(hold.held());
        EXPECT_EQ(at->command_under_lock(reply, kRead, "%s\r", "MCAG"), MORA_OK);
        other = std::thread([&] {
            ATLine r;
            at->command(r, {2000, 0}, "%s\r", "MCVG");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(at->command_under_lock(reply, kChange, "%s%c%c\r", "MCAS", '1', '1'), MORA_OK);
    }
    other.join();
    EXPECT_EQ(received(), (std::vector<std::string>{"MCAG", "MCAS11", "MCVG"}));
}

TEST_F(ControllerLine, StartUpGreetsReadsThePowerModeAndTheVoltageScale) {
    sim.set_scale_reply(3, "0.02000");
    ASSERT_EQ(mora_init(), MORA_OK);
    EXPECT_TRUE(mora->initialized);
    EXPECT_EQ(received(), (std::vector<std::string>{"Hello", "MCBG", "MCVU3"}));
    EXPECT_EQ(commander()->power_mode, 3);
    EXPECT_FLOAT_EQ(commander()->voltage_scale, 0.02f);
}

// Without a scale from the controller the commander takes the one of the
// power mode; not an error.
TEST_F(ControllerLine, AScaleErrorFallsBackToThePowerModesBuiltInScale) {
    struct Case {
        int mode;
        uint32_t scale_bits;
    };
    for (const Case& k : {Case{2, 0x3C326BF8}, Case{3, 0x3C2D81AE}, Case{1, 0x3C2D81AE}}) {
        SCOPED_TRACE(k.mode);
        sim.set_power_mode(k.mode);
        sim.script(Answer::line("ERR-M10"), "MCVU");
        ASSERT_EQ(mora_init(), MORA_OK);
        EXPECT_EQ(commander()->power_mode, k.mode);
        EXPECT_EQ(bits(commander()->voltage_scale), k.scale_bits);
        EXPECT_EQ(mora_deinit(), MORA_OK);
    }
}

TEST_F(ControllerLine, ASilentControllerFailsStartUpAfterTwoTimeOuts) {
    sim.set_silent(true);
    const auto start = Clock::now();
    EXPECT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    const long took = elapsed_ms(start);
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 3000);
    EXPECT_FALSE(mora->initialized);
    EXPECT_TRUE(commander()->link.running);
    EXPECT_EQ(received(), (std::vector<std::string>{"Hello", "MCBG"}));
}

TEST_F(ControllerLine, AnUnreadablePowerModeFailsStartUp) {
    sim.script(Answer::line("XX"), "MCBG");
    EXPECT_EQ(mora_init(), MORA_ERR_INVALID_REPLY);
    EXPECT_FALSE(mora->initialized);
}

TEST_F(ControllerLine, PowerOffNoticesReachTheApplicationsEvent) {
    ASSERT_EQ(mora_init(), MORA_OK);
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    OSEventHandle ignition{&cond, &mutex};
    ASSERT_EQ(mora_pm_set_ignition_poweroff_event(&ignition), MORA_OK);
    sim.send_power_off(0);
    EXPECT_EQ(commander()->poweroff_events[0]->timed_wait(2000), 0);
}

// ---- line faults ------------------------------------------------------------

// The session reads two event delays the controller keeps at values of
// their own, so that an answer meant for the other command shows.
class LineFaults : public Exchanges {
protected:
    static constexpr unsigned kDelays[2] = {0x0123, 0x0456};
    void SetUp() override {
        sim.configure([](morasim::State& s) {
            s.settings.event_delay[2] = uint16_t(kDelays[0]);
            s.settings.event_delay[3] = uint16_t(kDelays[1]);
        });
        Exchanges::SetUp();
    }
    // Reads event 2 then event 3; each must answer its own value.
    void expect_both_answered(const char* when) {
        SCOPED_TRACE(when);
        for (int k = 0; k < 2; ++k) {
            unsigned int delay = 0;
            EXPECT_EQ(mora_pm_get_event_delay(mora_pm_event(2 + k), &delay), MORA_OK);
            EXPECT_EQ(delay, kDelays[k]);
        }
    }
    // Waits for what a damaged or late line still brings to have arrived.
    static void settle(int ms = 300) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// While the line damages every line, each exchange answers in its time
// with a status of the exchange; once the line is sound again the same
// session answers every command with its own reply. A line cut short or
// missing a byte never passes for a value: what answers MORA_OK is the
// command's own number. Garbage before a line may consist of digits, which
// the replies, carrying no check, cannot tell from the number.
TEST_F(LineFaults, DamagedLinesFailOnlyTheirOwnExchanges) {
    struct Case {
        const char* name;
        morasim::LineFaults faults;
        bool values_kept;  // MORA_OK always brings the command's own value
    };
    morasim::LineFaults garbage, cut, dropped;
    garbage.garbage_fraction = 1.0;
    cut.cut_fraction = 1.0;
    dropped.drop_byte_fraction = 1.0;
    for (const Case& k :
         {Case{"garbage", garbage, false}, Case{"cut", cut, true}, Case{"dropped byte", dropped, true}}) {
        SCOPED_TRACE(k.name);
        sim.set_line_faults(k.faults);
        for (int i = 0; i < 20; ++i) {
            unsigned int delay = 0;
            const auto start = Clock::now();
            const int rc = mora_pm_get_event_delay(mora_pm_event(2 + i % 2), &delay);
            EXPECT_TRUE(rc == MORA_OK || rc == MORA_ERR_INVALID_REPLY || rc == MORA_ERR_TIMEOUT) << std::hex << rc;
            if (rc == MORA_OK && k.values_kept) {
                EXPECT_EQ(delay, kDelays[i % 2]) << "a damaged line read as a value";
            }
            EXPECT_LT(elapsed_ms(start), 2000);
        }
        sim.set_line_faults({});
        settle();
        expect_both_answered(k.name);
    }
}

// A line that stalls longer than the time-out: the exchange times out, and
// its reply, when it comes, answers no later command, not even one sent at
// once (it waits for the late reply to be dropped).
TEST_F(LineFaults, AStalledReplyTimesOutAndAnswersNoLaterCommand) {
    morasim::LineFaults stall;
    stall.stall_ms = 400;
    sim.set_line_faults(stall);
    unsigned int delay = 0;
    EXPECT_EQ(mora_pm_get_event_delay(mora_pm_event(2), &delay), MORA_ERR_TIMEOUT);
    sim.set_line_faults({});
    EXPECT_EQ(mora_pm_get_event_delay(mora_pm_event(3), &delay), MORA_OK);
    EXPECT_EQ(delay, kDelays[1]) << "the other command's late reply";
    expect_both_answered("after the stall");
}

// A controller that reboots is silent for a while, then answers again with
// its power-on settings; the session goes on without a new mora_init.
TEST_F(LineFaults, ARebootingControllerIsAnsweredAgainWithoutANewSession) {
    ASSERT_EQ(mora_pm_set_event_delay(mora_pm_event(2), 0x0777), MORA_OK);
    sim.reboot();
    unsigned int delay = 0;
    EXPECT_EQ(mora_pm_get_event_delay(mora_pm_event(2), &delay), MORA_ERR_TIMEOUT);
    const auto start = Clock::now();
    int rc;
    while ((rc = mora_pm_get_event_delay(mora_pm_event(3), &delay)) != MORA_OK && elapsed_ms(start) < 10000)
        settle(100);
    ASSERT_EQ(rc, MORA_OK) << "still silent after 10 s";
    EXPECT_EQ(delay, kDelays[1]);
    settle();
    expect_both_answered("after the reboot");  // the changed delay was forgotten
}

// ---- a crashed process ----------------------------------------------------------

// A process killed while its exchange waits for the reply, holding the
// command lock, keeps nobody out: the next process opens the library and
// the controller at once. The victim is forked before any thread starts
// here (the controller's included), then told to begin.
// The line belongs to one program at a time: while another holds the
// device's lock, mora_init refuses at once and sends nothing.
TEST_F(ControllerLine, ALineHeldByAnotherProgramIsRefused) {
    const int fd = open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(mora_init(), MORA_ERR_OPEN_FAILED);
    EXPECT_TRUE(received().empty());
    mora_deinit();
    close(fd);
    // Free again; a loaded machine may let the greeting time out once.
    int rc = mora_init();
    for (int attempt = 0; attempt < 5 && rc != MORA_OK; ++attempt) {
        mora_deinit();
        rc = mora_init();
    }
    EXPECT_EQ(rc, MORA_OK);
}

// For a child process: becomes nobody, outside every group.
bool become_nobody() {
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

// Runs body in a child process as nobody; its exit status (10: could not
// become nobody).
int as_nobody(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(become_nobody() ? body() : 10);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The library's lock files are for the users of the controller's device
// alone: an ordinary user can neither open those of a running session (to
// hold a byte of one and shut root out), nor take exclusion away quietly by
// making one first: mora_init then refuses at once, and works again once
// that file is gone.
TEST_F(ControllerLine, AnOrdinaryUserCannotShutTheLibraryOut) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string command_lock = std::string("/tmp/.") + kMoraCommandLockName + "-lock";
    const std::string io_lock = "/tmp/.Global\\Qel MORA library IOPort-lock";
    ASSERT_EQ(mora_init(), MORA_OK);
    for (const std::string& path : {command_lock, io_lock}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(as_nobody([&] { return open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
    }
    mora_deinit();

    int squatting[2];
    ASSERT_EQ(pipe(squatting), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        if (!become_nobody())
            _exit(10);
        const int fd = open(command_lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_len = 8;
        if (fd < 0 || fchmod(fd, 0666) != 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0 || write(squatting[1], "s", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(squatting[0], &c, 1), 1);
    const auto start = Clock::now();
    EXPECT_EQ(mora_init(), MORA_ERR_OPEN_FAILED);
    EXPECT_EQ(mora_api_mode, -1) << "a session without exclusion";
    EXPECT_LT(elapsed_ms(start), 1000);
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    close(squatting[0]);
    close(squatting[1]);
    unlink(command_lock.c_str());
    int rc = mora_init();
    for (int attempt = 0; attempt < 5 && rc != MORA_OK; ++attempt) {
        mora_deinit();
        rc = mora_init();
    }
    EXPECT_EQ(rc, MORA_OK);
}

TEST(KilledProcess, AProcessKilledInTheMiddleOfAnExchangeLeavesTheLibraryFree) {
    if (!mora_test::in_private_namespace())
        GTEST_SKIP() << "no private mount namespace: " << mora_test::namespace_problem();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) {
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(1);
        // A loaded machine may let a start-up exchange time out: try again.
        for (int attempt = 0; attempt < 20 && mora_init() != MORA_OK; ++attempt)
            mora_deinit();
        float volts;
        mora_pm_get_voltage(&volts);
        _exit(0);
    }
    morasim::Controller sim;
    sim.script(Answer::nothing(), "MCVG");
    const bool bound = sim.start() == 0 && mora_test::bind_ttyS0(sim.device_path());
    EXPECT_EQ(write(go[1], "g", 1), 1);
    std::string line;
    const bool asked = bound && sim.wait_command("MCVG", &line, 10000);
    kill(victim, SIGKILL);
    waitpid(victim, nullptr, 0);
    close(go[0]);
    close(go[1]);
    ASSERT_TRUE(bound);
    ASSERT_TRUE(asked) << "the victim never sent its command";

    const auto start = Clock::now();
    EXPECT_EQ(mora_init(), MORA_OK);
    float volts = 0;
    EXPECT_EQ(mora_pm_get_voltage(&volts), MORA_OK);
    EXPECT_LT(elapsed_ms(start), 3000);
    mora_deinit();
    sim.stop();
    mora_test::unbind_ttyS0();
}

}  // namespace
