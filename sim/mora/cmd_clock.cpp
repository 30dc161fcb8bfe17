// SPDX-License-Identifier: MIT
// Real-time clock, wake alarm and watchdog.
#include "request.h"
#include "wake_alarm.h"

namespace morasim {

namespace {

// --- real-time clock ------------------------------------------------------------

void get_rtc(Request& r) {
    if (!r.no_args())
        return;
    CivilTime t = r.engine.rtc(r.now);
    // Seven fields of two hex digits, in the order set_rtc reads them: Tuesday 2024-03-05 16:07:09
    // is 18030502100709. The week day comes from the engine and not from the date, since the host
    // sets it separately.
    r.reply(hex(unsigned(t.year - 2000), 2) + hex(unsigned(t.month), 2) + hex(unsigned(t.day), 2) +
            hex(unsigned(r.engine.rtc_week_day(r.now)), 2) + hex(unsigned(t.hour), 2) + hex(unsigned(t.minute), 2) +
            hex(unsigned(t.second), 2));
}

// Year (from 2000), month, day, week day, hour, minute, second; a date that
// does not exist is refused.
void set_rtc(Request& r) {
    unsigned v[7];
    if (!r.fields({X(2), X(2), X(2), X(2), X(2), X(2), X(2)}, v))
        return;
    CivilTime t;
    t.year = 2000 + int(v[0]);
    t.month = int(v[1]);
    t.day = int(v[2]);
    t.hour = int(v[4]);
    t.minute = int(v[5]);
    t.second = int(v[6]);
    // The month needs no test of its own: days_in_month returns 0 for month 0 or 13, so every day
    // fails. It also refuses 29 February in 2023, where the limit is 28. The week day is checked
    // for range but not against the date.
    if (v[0] > 99 || v[2] < 1 || int(v[2]) > days_in_month(t.year, t.month) || v[3] > 6 || v[4] > 23 || v[5] > 59 ||
        v[6] > 59)
        return r.reply(choice::kErrRejected);
    r.engine.set_rtc(t, int(v[3]), r.now);
    r.ok();
}

// --- wake alarm -------------------------------------------------------------------

void get_alarm(Request& r) {
    if (!r.no_args())
        return;
    // The stored bytes go out undecoded, matching what set_alarm keeps.
    const std::array<uint8_t, 3>& b = r.s.settings.wake_alarm;
    r.reply(hex(b[0], 2) + hex(b[1], 2) + hex(b[2], 2));
}

// The bytes are stored as given, so that the host reads back exactly what it
// wrote (mode flags and afternoon flag included).
void set_alarm(Request& r) {
    unsigned v[3];
    if (!r.fields({X(2), X(2), X(2)}, v))
        return;
    std::array<uint8_t, 3> bytes{{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])}};
    // Decoded for the range check alone; the result is then dropped. The stored alarm is replaced
    // after the check, so a refused command leaves the old one in force.
    WakeAlarm a = decode_wake_alarm(bytes);
    if (a.week_day > 6 || a.hour > 23 || a.minute > 59)
        return r.reply(choice::kErrRejected);
    r.s.settings.wake_alarm = bytes;
    r.ok();
}

// --- watchdog ------------------------------------------------------------------------

void watchdog_switch(Request& r, bool on) {
    if (!r.no_args())
        return;
    // The setting changes before the restart, so the engine restarts with the new state. Switching
    // off goes through the restart as well.
    r.s.settings.watchdog_enabled = on;
    r.engine.watchdog_restart(r.now);
    r.ok();
}

void watchdog_enable(Request& r) { watchdog_switch(r, true); }
void watchdog_disable(Request& r) { watchdog_switch(r, false); }

void watchdog_trigger(Request& r) {
    if (!r.no_args())
        return;
    // Leaves the enabled flag and the period as they are.
    r.engine.watchdog_restart(r.now);
    r.ok();
}

void get_watchdog_period(Request& r) { reply_hex(r, r.s.settings.watchdog_period, 4); }

void set_watchdog_period(Request& r) {
    unsigned period;
    if (!r.fields({X(4)}, &period))
        return;
    // Zero is the one value refused; any other four-digit value fits the 16-bit field, so the cast
    // below loses nothing.
    if (period == 0)
        return r.reply(choice::kErrRejected);
    r.s.settings.watchdog_period = uint16_t(period);
    // Comes after the new period is stored, so that the count does not restart from the old one.
    r.engine.watchdog_restart(r.now);
    r.ok();
}

void get_watchdog_left(Request& r) { reply_hex(r, r.engine.watchdog_left(r.now), 4); }

}  // namespace

const CommandList& clock_commands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const CommandList list = {
        {"RTCG", get_rtc},          {"RTCS", set_rtc},           {"RTAG", get_alarm},
        {"RTAS", set_alarm},        {"WDTE", watchdog_enable},   {"WDTD", watchdog_disable},
        {"WDTR", watchdog_trigger}, {"WDTG", get_watchdog_period}, {"WDTS", set_watchdog_period},
        {"WDCG", get_watchdog_left},
    };
    return list;
}

}  // namespace morasim
