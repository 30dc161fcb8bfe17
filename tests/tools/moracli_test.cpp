// SPDX-License-Identifier: MIT
// The platform tools' frame without a controller: argument parsing, status
// names, and the two output forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "mora_open_failure.h"
#include "moracli.h"

namespace {

// Calls the helpers behind the command-line tools directly and checks their answers. The parsing,
// status and name tests feed short lists of accepted and refused inputs, and the output test
// prints one record in both forms. The last test builds real lock files and a pseudo-terminal in a
// temporary folder, and each of its rows must clean up before the next one starts. The tests share
// no state.
TEST(Moracli, DateTimeWithItsWeekDay) {
    struct Case {
        const char* text;
        bool ok;
        // week_day counts from Sunday as 0: 2000-01-01 was a Saturday, so 6, and 2024-02-29 a
        // Thursday, so 4.
        unsigned year, month, day, hour, minute, second, week_day;
    } cases[] = {
        {"2000-01-01T00:00:00", true, 2000, 1, 1, 0, 0, 0, 6},
        {"2024-02-29T13:05:09", true, 2024, 2, 29, 13, 5, 9, 4},
        {"2026-12-18 19:05", true, 2026, 12, 18, 19, 5, 0, 5},
        {"2099-12-31T23:59:59", true, 2099, 12, 31, 23, 59, 59, 4},
        {"2024-02-29T13", false, 0, 0, 0, 0, 0, 0, 0},
        {"2024-02-29T13:05:", false, 0, 0, 0, 0, 0, 0, 0},
        {"2024-02-29T13:05:09x", false, 0, 0, 0, 0, 0, 0, 0},
        {"2024-13-01T00:00", false, 0, 0, 0, 0, 0, 0, 0},
        {"2024-01-01T24:00", false, 0, 0, 0, 0, 0, 0, 0},
        {"2024-01-01X00:00", false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        mora_alarm_real_time_t t{};
        ASSERT_EQ(moracli::parse_date_time(c.text, &t), c.ok) << c.text;
        // The zeros in a refused row are only fillers; what the parser leaves in t after a refusal
        // is not checked.
        if (!c.ok)
            continue;
        EXPECT_EQ(t.year, c.year) << c.text;
        EXPECT_EQ(t.month, c.month) << c.text;
        EXPECT_EQ(t.day, c.day) << c.text;
        EXPECT_EQ(t.hour, c.hour) << c.text;
        EXPECT_EQ(t.minute, c.minute) << c.text;
        EXPECT_EQ(t.second, c.second) << c.text;
        EXPECT_EQ(t.week_day, c.week_day) << c.text;
    }
}

TEST(Moracli, NumbersSwitchesAndClockTimes) {
    unsigned long n = 7;
    EXPECT_TRUE(moracli::parse_unsigned("65535", 1, 65535, &n));
    EXPECT_EQ(n, 65535u);
    // Both bounds are inclusive, so 0 and 65536 lie just outside. strtoul by itself would take a
    // sign or a leading blank, so these inputs pin the stricter rule.
    for (const char* bad : {"0", "65536", "-1", "+5", " 5", "5s", ""})
        EXPECT_FALSE(moracli::parse_unsigned(bad, 1, 65535, &n)) << bad;
    double v = 0;
    EXPECT_TRUE(moracli::parse_real("11.5", 0, 100, &v));
    // A NaN compares false with both bounds, so a plain "below minimum or above maximum" check
    // would let it through.
    EXPECT_FALSE(moracli::parse_real("nan", 0, 100, &v));
    bool on = false;
    EXPECT_TRUE(moracli::parse_switch("enable", &on) && on);
    EXPECT_TRUE(moracli::parse_switch("off", &on) && !on);
    EXPECT_FALSE(moracli::parse_switch("maybe", &on));
    unsigned h = 0, m = 0;
    EXPECT_TRUE(moracli::parse_clock("07:05", &h, &m));
    // Joins both parts in one number: 7 * 100 + 5 = 705.
    EXPECT_EQ(h * 100 + m, 705u);
    EXPECT_FALSE(moracli::parse_clock("24:00", &h, &m));
    EXPECT_FALSE(moracli::parse_clock("12:60", &h, &m));
    // Seconds are refused here, although parse_date_time takes them.
    EXPECT_FALSE(moracli::parse_clock("12:30:00", &h, &m));
}

TEST(Moracli, StatusNames) {
    EXPECT_EQ(moracli::status_name(MORA_OK), "MORA_OK");
    EXPECT_EQ(moracli::status_name(MORA_ERR_TIMEOUT), "MORA_ERR_TIMEOUT");
    EXPECT_EQ(moracli::status_name(MORA_ERR_NO_ALARM_DATA), "MORA_ERR_NO_ALARM_DATA");
    // A code without a name is shown as eight hexadecimal digits, leading zero kept.
    EXPECT_EQ(moracli::status_name(0x01000002), "MORA_STATUS_0x01000002");
}

// What Output::print writes to standard output.
std::string printed(moracli::Output& out, bool json) {
    // Text still buffered in stdout would otherwise be flushed into the capture and spoil the
    // comparison.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    out.print(json);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Moracli, TextAndJsonForms) {
    auto fill = [](moracli::Output& out) {
        out.text("platform", "BOX \"7\"\\\n");
        out.number("power_mode", 3);
        // Rounded to two decimals, 12.708 becomes 12.71 in both forms.
        out.real("voltage", 12.708, 2);
        out.flag("ignition", true);
        out.unsupported("power_status");
    };
    moracli::Output out;
    fill(out);
    // The text form writes the value raw, so its own newline leaves an empty line after the
    // platform.
    EXPECT_EQ(printed(out, false),
              "platform: BOX \"7\"\\\n\npower_mode: 3\nvoltage: 12.71\nignition: on\npower_status: unsupported\n");
    // Printing empties the record; without that, the second fill would add every field twice.
    EXPECT_TRUE(out.empty());
    fill(out);
    EXPECT_EQ(printed(out, true), "{\"platform\": \"BOX \\\"7\\\"\\\\\\u000a\", \"power_mode\": 3, \"voltage\": 12.71, "
                                  "\"ignition\": true, \"power_status\": null}\n");
}

// What a caller that may only read may call: the names that say get, read
// or available as a word of their own.
TEST(Moracli, OnlyReadingFunctions) {
    for (const char* reads : {"mora_pm_get_voltage", "mora_gsensor_read", "mora_psensor_available",
                              "mora_pm_lvp_preboot_get_status", "mora_dio_read_input_multiple",
                              "MORACommander::pm_get_ignition_mode", "mora_get_version"})
        EXPECT_TRUE(moracli::only_reads(reads)) << reads;
    // mora_target_reading holds "get" and "read" only inside longer words, so a plain substring
    // search would wrongly accept it.
    for (const char* changes : {"mora_pm_set_power_mode", "mora_pm_power_off", "mora_watchdog_trigger",
                                "mora_alarm_wakeup_enable", "mora_dio_write_output", "mora_pse_reset",
                                "MORACommander::pm_set_ignition_mode", "mora_gsensor_set_arlarm", "mora_target_reading"})
        EXPECT_FALSE(moracli::only_reads(changes)) << changes;
}

// The cause of a failed mora_init, told from the files as the library
// leaves them: lock files (an owner write-locks their first byte) in a
// folder of the test's and the line at a path of the test's.
TEST(Moracli, OpenFailureReasons) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char folder_template[] = "/tmp/moracli-test.XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string lock = folder + "/.Global\\Qel MORA library IOPort-lock";
    const std::string line = folder + "/ttyS0";
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string terminal = ttyname(slave);

    // Holds a lock the way another process's opening would (a lock of its
    // own open file description).
    int holder = -1;
    // A lock of the open file description conflicts with other openings even within this process,
    // where a classic fcntl lock would not. The zeroed struct matters too: F_OFD_SETLK requires
    // l_pid to be 0.
    auto own_lock = [&] {
        holder = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock owner = {};
        owner.l_type = F_WRLCK;
        owner.l_whence = SEEK_SET;
        owner.l_len = 1;
        ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &owner), 0);
    };
    // The file exists but nobody locks it, so the answer must move on to the line.
    auto lock_without_owner = [&] { holder = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };
    auto regular_file = [&] { close(open(line.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)); };
    // flock also belongs to the opening, so the lock lasts as long as holder stays open. O_NOCTTY
    // keeps the terminal from becoming the controlling one.
    auto held_line = [&] {
        holder = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    };
    // An empty `said` means no reason may be given; otherwise it is the required start of the
    // answer. The last row holds a lock and still expects nothing, because its status does not
    // come from opening.
    const struct {
        const char* what;
        int rc;
        std::function<void()> make;
        bool on_terminal;  // the line is the pseudo-terminal, not the path in the folder
        std::string said;
    } rows[] = {
        {"a session of another program", MORA_ERR_OPEN_FAILED, own_lock, true,
         "another program holds the system controller"},
        {"its command lock, which the library reports as already open", MORA_ERR_ALREADY_INITIALIZED, own_lock,
         true, "another program holds the system controller"},
        {"a lock file left without an owner", MORA_ERR_OPEN_FAILED, lock_without_owner, false,
         "the system controller's line: there is no " + line},
        {"no line", MORA_ERR_OPEN_FAILED, [] {}, false, "the system controller's line: there is no " + line},
        {"a file that is no line", MORA_ERR_OPEN_FAILED, regular_file, false,
         "the system controller's line: " + line + " is not a serial line"},
        {"a line another program holds", MORA_ERR_OPEN_FAILED, held_line, true,
         "another program holds the system controller's line " + terminal},
        {"a line nobody holds", MORA_ERR_OPEN_FAILED, [] {}, true, ""},
        {"a silent line", MORA_ERR_TIMEOUT, [] {}, true,
         "the system controller did not answer on " + terminal + "; check that the controller is powered"},
        {"a status of a later call", MORA_ERR_COMMAND_REJECTED, own_lock, true, ""},
    };
    for (const auto& r : rows) {
        // The state must be in place, and holder still open, while the reason is worked out.
        r.make();
        const std::string said = moracli::open_failure_reason(r.rc, folder, r.on_terminal ? terminal : line);
        if (r.said.empty())
            EXPECT_EQ(said, "") << r.what;
        else
            EXPECT_EQ(said.compare(0, r.said.size(), r.said), 0) << r.what << ": " << said;
        if (holder >= 0)
            close(holder);
        // Rows that open nothing would otherwise close a stale descriptor number, perhaps one
        // reused since.
        holder = -1;
        // Not every row creates these files; unlink then just fails, and the next row starts from
        // an empty folder.
        unlink(lock.c_str());
        unlink(line.c_str());
    }
    close(master);
    close(slave);
    // rmdir removes only an empty folder, which the unlinks in each row provide.
    rmdir(folder.c_str());
}

}  // namespace
