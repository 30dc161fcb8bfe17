// SPDX-License-Identifier: MIT
// The platform tools' frame without a controller: argument parsing, status
// names, and the two output forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "moracli.h"

namespace {

TEST(Moracli, DateTimeWithItsWeekDay) {
    struct Case {
        const char* text;
        bool ok;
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
    for (const char* bad : {"0", "65536", "-1", "+5", " 5", "5s", ""})
        EXPECT_FALSE(moracli::parse_unsigned(bad, 1, 65535, &n)) << bad;
    double v = 0;
    EXPECT_TRUE(moracli::parse_real("11.5", 0, 100, &v));
    EXPECT_FALSE(moracli::parse_real("nan", 0, 100, &v));
    bool on = false;
    EXPECT_TRUE(moracli::parse_switch("enable", &on) && on);
    EXPECT_TRUE(moracli::parse_switch("off", &on) && !on);
    EXPECT_FALSE(moracli::parse_switch("maybe", &on));
    unsigned h = 0, m = 0;
    EXPECT_TRUE(moracli::parse_clock("07:05", &h, &m));
    EXPECT_EQ(h * 100 + m, 705u);
    EXPECT_FALSE(moracli::parse_clock("24:00", &h, &m));
    EXPECT_FALSE(moracli::parse_clock("12:60", &h, &m));
    EXPECT_FALSE(moracli::parse_clock("12:30:00", &h, &m));
}

TEST(Moracli, StatusNames) {
    EXPECT_EQ(moracli::status_name(MORA_OK), "MORA_OK");
    EXPECT_EQ(moracli::status_name(MORA_ERR_TIMEOUT), "MORA_ERR_TIMEOUT");
    EXPECT_EQ(moracli::status_name(MORA_ERR_NO_ALARM_DATA), "MORA_ERR_NO_ALARM_DATA");
    EXPECT_EQ(moracli::status_name(0x01000002), "MORA_STATUS_0x01000002");
}

// What Output::print writes to standard output.
std::string printed(moracli::Output& out, bool json) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    out.print(json);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Moracli, TextAndJsonForms) {
    auto fill = [](moracli::Output& out) {
        out.text("platform", "BOX \"7\"\\\n");
        out.number("power_mode", 3);
        out.real("voltage", 12.708, 2);
        out.flag("ignition", true);
        out.unsupported("power_status");
    };
    moracli::Output out;
    fill(out);
    EXPECT_EQ(printed(out, false),
              "platform: BOX \"7\"\\\n\npower_mode: 3\nvoltage: 12.71\nignition: on\npower_status: unsupported\n");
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
    for (const char* changes : {"mora_pm_set_power_mode", "mora_pm_power_off", "mora_watchdog_trigger",
                                "mora_alarm_wakeup_enable", "mora_dio_write_output", "mora_pse_reset",
                                "MORACommander::pm_set_ignition_mode", "mora_gsensor_set_arlarm", "mora_target_reading"})
        EXPECT_FALSE(moracli::only_reads(changes)) << changes;
}

}  // namespace
