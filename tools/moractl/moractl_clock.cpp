// SPDX-License-Identifier: MIT
// moractl's time families: the controller's real-time clock, the wake alarm
// and the hardware watchdog.
#include <cstdio>
#include <ctime>
#include <string>

#include "moractl.h"

namespace moractl {

// ---- rtc ------------------------------------------------------------------------

namespace {

// Serves both rtc get and the display after a set. The date, time and week day come from one
// reading, so they belong together, and a failed reading shows none of them.
void show_clock(Context& ctx) {
    mora_alarm_real_time_t t{};
    if (MORA_CALL(ctx, "reading the controller's clock", mora_alarm_get_real_time, &t)) {
        ctx.out.text("rtc", moracli::format_date_time(t));
        ctx.out.number("week_day", t.week_day);
    }
}

// Sets the clock and shows it as the controller then reads it.
void set_clock(Context& ctx, const mora_alarm_real_time_t& t) {
    // The message names the time being set. It is kept in a variable because the call takes a
    // plain pointer into it.
    std::string what = "setting the controller's clock to " + moracli::format_date_time(t);
    if (MORA_CALL(ctx, what.c_str(), mora_alarm_set_real_time, t))
        show_clock(ctx);
}

}  // namespace

int cmd_rtc(Context& ctx) {
    if (is_default(ctx, "get"))
        return show(ctx, show_clock);
    // The lambdas below capture t by reference, so they see what the parser has stored by the time
    // they run.
    mora_alarm_real_time_t t{};
    if (ctx.word(0) == "set")
        return in_session(ctx, ctx.count() == 2 && moracli::parse_date_time(ctx.word(1), &t),
                          "set needs a date and time, as 2026-12-18T19:05:00", [&] { set_clock(ctx, t); });
    if (alone(ctx, "sync")) {
        // The controller's clock keeps UTC, as a hardware clock usually does.
        std::time_t now = std::time(nullptr);
        std::tm utc;
        // gmtime_r applies no time zone, which is what keeps the controller's clock in UTC
        // wherever the command is run.
        gmtime_r(&now, &utc);
        char text[32];
        // The time goes through the same text form that set accepts, so one parser fills t for
        // both actions. The text takes 19 characters and its terminator.
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        moracli::parse_date_time(text, &t);
        return in_session(ctx, true, "", [&] { set_clock(ctx, t); });
    }
    return unknown_action(ctx);
}

// ---- alarm ----------------------------------------------------------------------

namespace {

// Pairs a word of the command line with the library's mode. The table is searched by name when
// setting and by mode when showing.
struct AlarmModeName {
    const char* name;
    mora_alarm_mode mode;
};

// Which fields of the wake time must match: none, the minute (every hour),
// hour and minute (every day), week day too (on that week day).
const AlarmModeName kAlarmModes[] = {
    {"none", MORA_ALARM_MODE_NONE},
    {"hourly", MORA_ALARM_MODE_MINUTE},
    {"daily", MORA_ALARM_MODE_HOUR_MINUTE},
    {"weekday", MORA_ALARM_MODE_DAY_HOUR_MINUTE},
    {"weekly", MORA_ALARM_MODE_DAY_HOUR_MINUTE},
};

// The first match wins. weekday and weekly share one mode, so an alarm set with either word is
// shown as weekday.
const char* alarm_mode_name(mora_alarm_mode mode) {
    for (const AlarmModeName& m : kAlarmModes)
        if (m.mode == mode)
            return m.name;
    return "unknown";
}

// Time, mode and enabled state are read by separate calls, so one that fails leaves out its own
// fields and the others are still tried.
void show_alarm(Context& ctx) {
    mora_alarm_wakeup_time_t t{};
    if (MORA_CALL(ctx, "reading the wake time", mora_alarm_get_wakeup_time, &t)) {
        char hm[16];
        std::snprintf(hm, sizeof hm, "%02u:%02u", t.hour, t.minute);
        ctx.out.text("time", hm);
        ctx.out.number("week_day", t.week_day);
    }
    mora_alarm_mode mode;
    if (MORA_CALL(ctx, "reading the wake mode", mora_alarm_get_wakeup_mode, &mode))
        ctx.out.text("mode", alarm_mode_name(mode));
    SHOW_FLAG(ctx, "enabled", mora_alarm_get_wakeup_status, "reading whether the wake alarm is enabled");
}

// Without a week day the stored one stays.
void set_alarm_time(Context& ctx, unsigned hour, unsigned minute, bool with_day, unsigned long day) {
    mora_alarm_wakeup_time_t t{};
    // The library takes the time and week day as one structure, so the stored day has to be
    // fetched first. If that fails nothing is written, as the zeroed structure would change the
    // day to 0.
    if (!with_day && !MORA_CALL(ctx, "reading the wake time", mora_alarm_get_wakeup_time, &t))
        return;
    if (with_day)
        t.week_day = uint8_t(day);
    // Filled in after the reading, which would otherwise overwrite them. With 06:30 on day 3
    // stored, setting 07:15 gives 07:15 on day 3.
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    if (MORA_CALL(ctx, "setting the wake time", mora_alarm_set_wakeup_time, t))
        show_alarm(ctx);
}

}  // namespace

int cmd_alarm(Context& ctx) {
    if (is_default(ctx, "get"))
        return show(ctx, show_alarm);
    if (ctx.word(0) == "set") {
        unsigned hour = 0, minute = 0;
        unsigned long day = 0;
        // The count includes the word set, so a third word can only be the week day.
        const bool with_day = ctx.count() == 3;
        // The count is tested first, so the words are parsed only when their number is right. A
        // day outside 0 to 6 makes the whole command invalid.
        const bool ok = (ctx.count() == 2 || with_day) && moracli::parse_clock(ctx.word(1), &hour, &minute) &&
                        (!with_day || moracli::parse_unsigned(ctx.word(2), 0, 6, &day));
        return in_session(ctx, ok, "set needs HH:MM and optionally a week day 0 to 6",
                          [&] { set_alarm_time(ctx, hour, minute, with_day, day); });
    }
    if (ctx.word(0) == "mode") {
        const AlarmModeName* chosen = nullptr;
        for (const AlarmModeName& m : kAlarmModes)
            if (ctx.word(1) == m.name)
                chosen = &m;
        // An unknown word leaves chosen null and the condition false. The body dereferences
        // chosen, so it may run only when the condition holds.
        return in_session(ctx, chosen && ctx.count() == 2, "mode is one of none, hourly, daily, weekday", [&] {
            if (MORA_CALL(ctx, "setting the wake mode", mora_alarm_set_wakeup_mode, chosen->mode))
                show_alarm(ctx);
        });
    }
    // One branch serves both words: the word itself is passed on with the two library functions it
    // chooses between.
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_alarm_wakeup_enable, mora_alarm_wakeup_disable,
                           "switching the wake alarm");
    return unknown_action(ctx);
}

// ---- watchdog -------------------------------------------------------------------

namespace {

// The two values come from separate calls, so either can be shown without the other.
void show_watchdog(Context& ctx) {
    unsigned short period = 0, left = 0;
    if (MORA_CALL(ctx, "reading the watchdog period", mora_watchdog_get_time, &period))
        ctx.out.number("period", period);
    if (MORA_CALL(ctx, "reading the watchdog's current time", mora_watchdog_get_current_time, &left))
        ctx.out.number("current", left);
}

}  // namespace

// Each action makes its own library call: set changes the period without enabling or triggering
// the watchdog, and doesn't show the result.
int cmd_watchdog(Context& ctx) {
    if (is_default(ctx, "status"))
        return show(ctx, show_watchdog);
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_watchdog_enable, mora_watchdog_disable, "switching the watchdog");
    if (alone(ctx, "trigger"))
        return in_session(ctx, true, "", [&] { MORA_CALL(ctx, "triggering the watchdog", mora_watchdog_trigger); });
    if (ctx.word(0) == "set") {
        unsigned long seconds = 0;
        // 65535 is the largest value a 16-bit unsigned short holds, so the cast below loses
        // nothing. A period of 0 is refused.
        return in_session(ctx, ctx.count() == 2 && moracli::parse_unsigned(ctx.word(1), 1, 65535, &seconds),
                          "set needs a period of 1 to 65535 seconds", [&] {
                              MORA_CALL(ctx, "setting the watchdog period", mora_watchdog_set_time,
                                        static_cast<unsigned short>(seconds));
                          });
    }
    return unknown_action(ctx);
}

}  // namespace moractl
