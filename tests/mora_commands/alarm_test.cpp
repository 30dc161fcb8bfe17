// SPDX-License-Identifier: MIT
// Real-time clock, wake alarm and watchdog through the public functions,
// against the simulated controller.
#include "exchange_table.h"

namespace {

using Alarm = ControllerSession;

// Narrows each value to its field without checking it, so impossible dates reach the library as
// written. The week day comes last and is whatever the row gives; it is not worked out from the
// date.
mora_alarm_real_time_t date(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                            unsigned second = 0, unsigned week_day = 0) {
    mora_alarm_real_time_t t{};
    t.year = uint16_t(year);
    t.month = uint8_t(month);
    t.day = uint8_t(day);
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    t.second = uint8_t(second);
    t.week_day = uint8_t(week_day);
    return t;
}

// Only builds the call. run_table() makes it later, once the row's replies are scripted, so the
// lambda keeps its own copy of the date.
std::function<std::string()> set_clock(mora_alarm_real_time_t t) {
    return [t] { return answer(mora_alarm_set_real_time(t)); };
}

TEST_F(Alarm, SettingTheClockChecksTheCalendar) {
    const char* refused = "MORA_ERR_OUT_OF_RANGE";
    // The command carries year minus 2000, month, day, week day, hour, minute and second, two hex
    // digits each: 2016-02-29, week day 1, 13:05:09 gives 10 02 1D 01 0D 05 09. Refused rows
    // expect no command at all, so the check comes before the exchange. The week day is checked
    // for range but not against the date: 1 January of 2000 and of 2024 both pass with 0.
    run_table(sim, {
        {"example", {"OK"}, set_clock(date(2016, 2, 29, 13, 5, 9, 1)), {"RTCS10021D010D0509"}, "MORA_OK"},
        {"first year", {"OK"}, set_clock(date(2000, 1, 1)), {"RTCS00010100000000"}, "MORA_OK"},
        {"last day", {"OK"}, set_clock(date(2099, 12, 31, 23, 59, 59, 6)), {"RTCS630C1F06173B3B"}, "MORA_OK"},
        {"year 2100", {}, set_clock(date(2100, 1, 1)), {}, refused},
        {"year 1999", {}, set_clock(date(1999, 12, 31)), {}, refused},
        {"leap day 2024", {"OK"}, set_clock(date(2024, 2, 29)), {"RTCS18021D00000000"}, "MORA_OK"},
        {"no leap day 2023", {}, set_clock(date(2023, 2, 29)), {}, refused},
        {"31 April", {}, set_clock(date(2024, 4, 31)), {}, refused},
        {"30 April", {"OK"}, set_clock(date(2024, 4, 30)), {"RTCS18041E00000000"}, "MORA_OK"},
        {"day 0", {}, set_clock(date(2024, 5, 0)), {}, refused},
        {"month 0", {}, set_clock(date(2024, 0, 1)), {}, refused},
        {"month 13", {}, set_clock(date(2024, 13, 1)), {}, refused},
        {"hour 24", {}, set_clock(date(2024, 1, 1, 24)), {}, refused},
        {"minute 60", {}, set_clock(date(2024, 1, 1, 0, 60)), {}, refused},
        {"second 60", {}, set_clock(date(2024, 1, 1, 0, 0, 60)), {}, refused},
        {"week day 7", {}, set_clock(date(2024, 1, 1, 0, 0, 0, 7)), {}, refused},
        {"controller refuses", {"ERR-E03"}, set_clock(date(2024, 1, 1)), {"RTCS18010100000000"},
         "MORA_ERR_COMMAND_REJECTED"},
    });
}

TEST_F(Alarm, ReadingTheClock) {
    auto read = [] {
        // A recognisable starting value, so that a failed read shows whether the record was left
        // alone.
        mora_alarm_real_time_t t = date(1, 1, 1);
        // The status is taken in its own statement because the int() casts below copy the fields
        // while the arguments are evaluated, possibly before a call placed among them. The casts
        // themselves keep uint8_t fields from being printed as characters.
        int rc = mora_alarm_get_real_time(&t);
        return answer(rc, t.year, int(t.month), int(t.day), int(t.week_day), int(t.hour), int(t.minute),
                      int(t.second));
    };
    run_table(sim, {
        {"plain numbers", {"10021D010D0509"}, read, {"RTCG"}, "MORA_OK 2016 2 29 1 13 5 9"},
        {"six fields", {"10021D010D05"}, read, {"RTCG"}, "MORA_ERR_INVALID_REPLY 1 1 1 0 0 0 0"},
        {"null record", {}, [] { return answer(mora_alarm_get_real_time(nullptr)); }, {},
         "MORA_ERR_INVALID_PARAMETER"},
    });
}

// The casts are needed because brace initialisation rejects narrowing from unsigned. The order is
// week day, hour, minute.
mora_alarm_wakeup_time_t wake(unsigned week_day, unsigned hour, unsigned minute) {
    return mora_alarm_wakeup_time_t{uint8_t(week_day), uint8_t(hour), uint8_t(minute)};
}

// Bit 0 of the three bytes holds the day, hour and minute match flags. The rows fit a time stored
// above them in BCD with its bits reversed. For 14:30, hour 14 is 010100 with an afternoon bit in
// front, 1010100; reversed and shifted past the flag it is 2A, or 2B with the hour flag. Minute 30
// is 0110000, which becomes 0C, or 0D with its flag. Day 3 becomes C0.
TEST_F(Alarm, WakeAlarmEncoding) {
    auto read_time = [] {
        mora_alarm_wakeup_time_t t = wake(9, 9, 9);
        int rc = mora_alarm_get_wakeup_time(&t);
        return answer(rc, int(t.week_day), int(t.hour), int(t.minute));
    };
    auto read_mode = [] {
        mora_alarm_mode m = mora_alarm_mode(9);
        // The mode can be passed beside the call that fills it because answer() takes outputs by
        // reference and reads them after the call has run.
        return answer(mora_alarm_get_wakeup_mode(&m), m);
    };
    // The outer lambda runs while the table is built and fixes the argument; the inner one is the
    // call that run_table() makes.
    auto set_time = [](mora_alarm_wakeup_time_t t) { return [t] { return answer(mora_alarm_set_wakeup_time(t)); }; };
    auto set_mode = [](int m) { return [m] { return answer(mora_alarm_set_wakeup_mode(mora_alarm_mode(m))); }; };
    // Both setters read the alarm with RTAG and write it back with RTAS, so the first scripted
    // reply is the old alarm: a new time keeps the flag bits and a new mode keeps the time. Range
    // errors stop before the read, and a failed read stops the write. In the wake-up table the
    // alarm is position 6, as in WKMS61; a dash there means unsupported and leaves the output at
    // 7.
    run_table(sim, {
        {"C02B0D is day 3, 14:30", {"C02B0D"}, read_time, {"RTAG"}, "MORA_OK 3 14 30"},
        {"C02B0D matches hour and minute", {"C02B0D"}, read_mode, {"RTAG"}, "MORA_OK 1"},
        {"day flag wins", {"C12B0C"}, read_mode, {"RTAG"}, "MORA_OK 2"},
        {"minute flag alone", {"C02A0D"}, read_mode, {"RTAG"}, "MORA_OK 0"},
        {"no flag", {"C02A0C"}, read_mode, {"RTAG"}, "MORA_OK -1"},
        {"two fields", {"C02B"}, read_mode, {"RTAG"}, "MORA_ERR_INVALID_REPLY 9"},
        {"flags kept, afternoon set", {"000101", "OK"}, set_time(wake(3, 14, 30)), {"RTAG", "RTASC02B0D"},
         "MORA_OK"},
        {"23:59 on day 0", {"000000", "OK"}, set_time(wake(0, 23, 59)), {"RTAG", "RTAS00C69A"}, "MORA_OK"},
        {"morning clears the afternoon flag", {"00C69A", "OK"}, set_time(wake(0, 11, 0)),
         {"RTAG", "RTAS008800"}, "MORA_OK"},
        {"week day 7", {}, set_time(wake(7, 0, 0)), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"hour 24", {}, set_time(wake(0, 24, 0)), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"failed read writes nothing", {"ERR-E04"}, set_time(wake(1, 1, 1)), {"RTAG"}, "MORA_ERR_BUSY"},
        {"mode -1 clears only bit 0", {"C12B0D", "OK"}, set_mode(-1), {"RTAG", "RTASC02A0C"}, "MORA_OK"},
        {"mode 2 sets all three", {"C02A0C", "OK"}, set_mode(2), {"RTAG", "RTASC12B0D"}, "MORA_OK"},
        {"mode 0 sets the minute's", {"C12B0D", "OK"}, set_mode(0), {"RTAG", "RTASC02A0D"}, "MORA_OK"},
        {"mode 3", {}, set_mode(3), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"mode -2", {}, set_mode(-2), {}, "MORA_ERR_OUT_OF_RANGE"},
        {"enable", {"OK"}, [] { return answer(mora_alarm_wakeup_enable()); }, {"WKMS61"}, "MORA_OK"},
        {"enabled", {"------1"}, [] { char on = 7; return answer(mora_alarm_get_wakeup_status(&on), on); },
         {"WKMG"}, "MORA_OK 1"},
        {"no alarm wake-up", {"-------"},
         [] { char on = 7; return answer(mora_alarm_get_wakeup_status(&on), on); }, {"WKMG"},
         "MORA_ERR_NOT_SUPPORTED 7"},
    });
}

TEST_F(Alarm, Watchdog) {
    auto period = [] { unsigned short p = 7; return answer(mora_watchdog_get_time(&p), p); };
    // Periods travel as four hex digits, 300 as 012C, so 65535 is the largest that fits and 0 is
    // refused unsent. WDTG reads the set period and WDCG the current time.
    run_table(sim, {
        {"period 0", {}, [] { return answer(mora_watchdog_set_time(0)); }, {}, "MORA_ERR_OUT_OF_RANGE"},
        {"period 300", {"OK"}, [] { return answer(mora_watchdog_set_time(300)); }, {"WDTS012C"}, "MORA_OK"},
        {"period 65535", {"OK"}, [] { return answer(mora_watchdog_set_time(65535)); }, {"WDTSFFFF"}, "MORA_OK"},
        {"read period", {"FFFF"}, period, {"WDTG"}, "MORA_OK 65535"},
        {"read nonsense", {"XY"}, period, {"WDTG"}, "MORA_ERR_INVALID_REPLY 7"},
        {"current time", {"012C"},
         [] { unsigned short p = 7; return answer(mora_watchdog_get_current_time(&p), p); }, {"WDCG"},
         "MORA_OK 300"},
        {"enable", {"OK"}, [] { return answer(mora_watchdog_enable()); }, {"WDTE"}, "MORA_OK"},
        {"disable", {"OK"}, [] { return answer(mora_watchdog_disable()); }, {"WDTD"}, "MORA_OK"},
        {"trigger", {"OK"}, [] { return answer(mora_watchdog_trigger()); }, {"WDTR"}, "MORA_OK"},
    });
}

// The wake time and the wake mode set through the controller's own state
// read back as set, each keeping what the other stored.
TEST_F(Alarm, WakeTimeAndModeKeepEachOther) {
    ASSERT_EQ(mora_alarm_set_wakeup_mode(MORA_ALARM_MODE_DAY_HOUR_MINUTE), MORA_OK);
    // No replies are scripted here, so the controller answers from its own state. This write must
    // carry over the mode set just before; hour 18 also takes the afternoon bit through the round
    // trip.
    ASSERT_EQ(mora_alarm_set_wakeup_time(wake(5, 18, 45)), MORA_OK);
    // A copy of the controller's state at this moment, which is why the last check asks the
    // simulator again.
    morasim::WakeAlarm a = sim.wake_alarm();
    EXPECT_EQ(a.week_day, 5u);
    EXPECT_EQ(a.hour, 18u);
    EXPECT_EQ(a.minute, 45u);
    EXPECT_EQ(a.mode, 2);
    ASSERT_EQ(mora_alarm_set_wakeup_mode(MORA_ALARM_MODE_MINUTE), MORA_OK);
    // Starts at zero, so the values checked below can only come from the read.
    mora_alarm_wakeup_time_t t{};
    ASSERT_EQ(mora_alarm_get_wakeup_time(&t), MORA_OK);
    EXPECT_EQ(t.week_day, 5);
    EXPECT_EQ(t.hour, 18);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(sim.wake_alarm().mode, 0);
}

}  // namespace
