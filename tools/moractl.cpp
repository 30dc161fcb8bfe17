// SPDX-License-Identifier: MIT
// moractl: the box's platform controls from the command line: system
// information, power and ignition, low-voltage protection, delays, the
// real-time clock and wake alarm, the watchdog, peripherals, the sensors and
// the PoE ports, and a monitor of the controller's notices.
//
//   moractl [-j | --json] SUBCOMMAND [ARGS...]
//
// Results are `name: value` lines, or one JSON object per line with -j.
// Each subcommand is a row of kSubcommands and one function (here or in a
// file of its own, declared in moractl.h); the frame (moracli.h) parses the
// common options, checks the words, opens and closes the session, prints the
// results and the failures.
#include <cstdio>
#include <ctime>
#include <string>

#include "moracli.h"
#include "moractl.h"

using moracli::Context;
using moracli::kExitFailed;
using moracli::kExitOk;

using moracli::alone;
using moracli::in_session;
using moracli::is_default;
using moracli::show;
using moracli::unknown_action;
using moracli::with_value;

namespace {

// ---- info -----------------------------------------------------------------

void show_info(Context& ctx) {
    // Each field is read by a call of its own, and a failed one is reported while the rest go on,
    // so a partial record is still printed. The array's size is not passed to the library: it has
    // to be large enough for whatever the call writes.
    char text[64] = {};
    if (MORA_CALL(ctx, "reading the platform name", mora_get_platform_name, text))
        ctx.out.text("platform", text);
    char firmware[16] = {};
    if (MORA_CALL(ctx, "reading the controller firmware version", mora_firmware_get_version, firmware))
        ctx.out.text("firmware", firmware);
    char library[24] = {};
    if (MORA_CALL(ctx, "reading the library version", mora_get_version, library))
        ctx.out.text("library", library);
    // A platform without a serial number is not a failure: the field then prints as unsupported
    // (null in JSON) and the exit status stays 0.
    char serial[64] = {};
    if (MORA_OPTIONAL(ctx, "reading the device serial number", "device_serial", mora_get_device_serial_number,
                      serial))
        ctx.out.text("device_serial", serial);
}

// The word count is tested before in_session() opens the library, so "info x" ends with the usage
// line and exit status 2 without touching the controller.
int cmd_info(Context& ctx) {
    return in_session(ctx, ctx.count() == 0, "no arguments expected", [&] { show_info(ctx); });
}

// ---- power ------------------------------------------------------------------

void show_power(Context& ctx) {
    // These reads are independent of each other; one that fails leaves out its own field and sets
    // ctx.failed, and the record keeps the others.
    float volts = 0;
    if (MORA_CALL(ctx, "reading the supply voltage", mora_pm_get_voltage, &volts))
        ctx.out.real("voltage", volts, 2);
    char mode = 0;
    // The char goes to number(), which widens it to an integer, so mode 2 prints as the digit 2
    // and not as a control character.
    if (MORA_CALL(ctx, "reading the power mode", mora_pm_get_power_mode, &mode))
        ctx.out.number("power_mode", mode);
    char status = 0;
    if (MORA_OPTIONAL(ctx, "reading the power status", "power_status", mora_pm_get_power_status, &status))
        ctx.out.number("power_status", status);
    SHOW_FLAG(ctx, "ignition", mora_pm_get_ignition_status, "reading the ignition status");
    int controller_mode = 0;
    // The controller's own mode, recorded beside the ignition state and just when ignition_mode()
    // answers true; show_ignition() uses the same helper and field name.
    if (moractl::ignition_mode(ctx, &controller_mode))
        ctx.out.number("ignition_mode", controller_mode);
    // Left without a value on purpose of the test below: it is read after the call has succeeded
    // and not otherwise. The enumerator is printed as its number.
    mora_pm_wakeup_type source;
    if (MORA_CALL(ctx, "reading the last wake-up source", mora_pm_get_last_wakeup_source, &source))
        ctx.out.number("last_wakeup_source", source);
    SHOW_FLAG(ctx, "alive_mode", mora_pm_get_alive_mode, "reading the alive mode");
    SHOW_FLAG(ctx, "at_mode", mora_pm_get_at_mode, "reading the AT mode");
}

// The first word picks the action and the tests run from top to bottom. is_default() comes first
// because it also accepts an empty command line; whatever matches no test ends in
// unknown_action(), before any session is opened.
int cmd_power(Context& ctx) {
    if (is_default(ctx, "status"))
        return show(ctx, show_power);
    if (with_value(ctx, "mode")) {
        unsigned long mode = 0;
        // parse_unsigned() runs while the arguments are built and fills `mode`; the lambda refers
        // to the same variable and runs afterwards, once the session is open. The range 1 to 3
        // also makes the narrowing to char lossless.
        return in_session(ctx, moracli::parse_unsigned(ctx.word(1), 1, 3, &mode), "the power mode is 1, 2 or 3",
                          [&] { MORA_CALL(ctx, "setting the power mode", mora_pm_set_power_mode, char(mode)); });
    }
    bool on = false;
    // The value word is judged by parse_switch(), so enable, yes, 1 and true work as well as on.
    // The library takes 1 or 0 here, unlike the features that have an enable and a disable
    // function and go through SWITCH_PAIR.
    if (with_value(ctx, "alive"))
        return in_session(ctx, moracli::parse_switch(ctx.word(1), &on), "alive takes on or off",
                          [&] { MORA_CALL(ctx, "setting the alive mode", mora_pm_set_alive_mode, on ? 1 : 0); });
    if (with_value(ctx, "at"))
        return in_session(ctx, moracli::parse_switch(ctx.word(1), &on), "at takes on or off",
                          [&] { MORA_CALL(ctx, "setting the AT mode", mora_pm_set_at_mode, on ? 1 : 0); });
    // alone() demands that nothing follows, so a line with a stray word, such as "power off x",
    // does not switch the system off.
    if (alone(ctx, "off"))
        return in_session(ctx, true, "", [&] { MORA_CALL(ctx, "switching the system off", mora_pm_power_off); });
    return unknown_action(ctx);
}

// ---- ignition ------------------------------------------------------------------

void show_ignition(Context& ctx) {
    // The first two fields repeat what show_power() prints, under the same names, so a script can
    // read them from either subcommand.
    SHOW_FLAG(ctx, "ignition", mora_pm_get_ignition_status, "reading the ignition status");
    int mode = 0;
    if (moractl::ignition_mode(ctx, &mode))
        ctx.out.number("ignition_mode", mode);
    SHOW_FLAG(ctx, "wakeup", mora_pm_get_ignition_wakeup_status, "reading the ignition wake-up");
}

int cmd_ignition(Context& ctx) {
    if (is_default(ctx, "status"))
        return show(ctx, show_ignition);
    // SWITCH_PAIR passes both functions along with their names as text, so a failure report names
    // the one that was really called. A word that is no switch is refused before the session
    // opens.
    if (with_value(ctx, "wakeup"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_ignition_wakeup_enable, mora_pm_ignition_wakeup_disable,
                           "switching the ignition wake-up");
    if (with_value(ctx, "mode")) {
        unsigned long mode = 0;
        // The range check makes the conversion to int exact, and set_ignition_mode() sees no value
        // but 1 or 2.
        return in_session(ctx, moracli::parse_unsigned(ctx.word(1), 1, 2, &mode), "the ignition mode is 1 or 2",
                          [&] { moractl::set_ignition_mode(ctx, int(mode)); });
    }
    return unknown_action(ctx);
}

// ---- rtc ------------------------------------------------------------------------

void show_clock(Context& ctx) {
    // rtc get ends here, and so do set and sync after writing. A failed read adds neither field,
    // so no zero date is shown as if it were the clock's.
    mora_alarm_real_time_t t{};
    if (MORA_CALL(ctx, "reading the controller's clock", mora_alarm_get_real_time, &t)) {
        ctx.out.text("rtc", moracli::format_date_time(t));
        // This is the week day the controller holds, not one computed from the date it returned.
        ctx.out.number("week_day", t.week_day);
    }
}

// Sets the clock and shows it as the controller then reads it.
void set_clock(Context& ctx, const mora_alarm_real_time_t& t) {
    // The target time is part of the message, so a failure tells which value was refused. The
    // string is a named variable because call() receives a pointer into it, which has to stay
    // valid during the call.
    std::string what = "setting the controller's clock to " + moracli::format_date_time(t);
    if (MORA_CALL(ctx, what.c_str(), mora_alarm_set_real_time, t))
        show_clock(ctx);
}

int cmd_rtc(Context& ctx) {
    if (is_default(ctx, "get"))
        return show(ctx, show_clock);
    // Declared ahead of both writing actions: the parser fills it while the words are checked, and
    // the lambda passes it on once the session is open.
    mora_alarm_real_time_t t{};
    // Tested by the word alone, without the count, so that a bare "set" gets this complaint with
    // its example instead of the one about an unknown action. A date written with a blank must be
    // quoted in the shell to arrive as one word.
    if (ctx.word(0) == "set")
        return in_session(ctx, ctx.count() == 2 && moracli::parse_date_time(ctx.word(1), &t),
                          "set needs a date and time, as 2026-12-18T19:05:00", [&] { set_clock(ctx, t); });
    if (alone(ctx, "sync")) {
        // The controller's clock keeps UTC, as a hardware clock usually does.
        std::time_t now = std::time(nullptr);
        // struct tm counts months from 0 and years from 1900. Going through text spares converting
        // these by hand and has parse_date_time() compute the week day the same way as for set.
        std::tm utc;
        gmtime_r(&now, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        // The answer is not tested because strftime has just written the form the parser accepts,
        // with seconds and a four-digit year.
        moracli::parse_date_time(text, &t);
        return in_session(ctx, true, "", [&] { set_clock(ctx, t); });
    }
    return unknown_action(ctx);
}

// ---- alarm ----------------------------------------------------------------------

struct AlarmModeName {
    // One word of the command line and the library mode it selects. Two rows may share a mode, in
    // which case the earlier one supplies the name that is printed.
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

// The first row with the mode wins, so the order of kAlarmModes matters: "weekly" is accepted as
// input, but the mode it sets is shown as "weekday". A mode with no row prints as "unknown"
// instead of failing.
const char* alarm_mode_name(mora_alarm_mode mode) {
    for (const AlarmModeName& m : kAlarmModes)
        if (m.mode == mode)
            return m.name;
    return "unknown";
}

void show_alarm(Context& ctx) {
    mora_alarm_wakeup_time_t t{};
    if (MORA_CALL(ctx, "reading the wake time", mora_alarm_get_wakeup_time, &t)) {
        // The record carries the hour and minute as one zero-padded text, as 07:05, the form that
        // "alarm set" takes.
        char hm[16];
        std::snprintf(hm, sizeof hm, "%02u:%02u", t.hour, t.minute);
        ctx.out.text("time", hm);
        ctx.out.number("week_day", t.week_day);
    }
    // Read separately from the time, so either can fail alone. The variable has no value until the
    // call succeeds, and it is not used before that.
    mora_alarm_mode mode;
    if (MORA_CALL(ctx, "reading the wake mode", mora_alarm_get_wakeup_mode, &mode))
        ctx.out.text("mode", alarm_mode_name(mode));
    SHOW_FLAG(ctx, "enabled", mora_alarm_get_wakeup_status, "reading whether the wake alarm is enabled");
}

// Without a week day the stored one stays.
void set_alarm_time(Context& ctx, unsigned hour, unsigned minute, bool with_day, unsigned long day) {
    // The library takes the time and week day as one structure, so changing the time alone needs
    // the stored day first. If that read fails nothing is written; going on would replace the
    // stored day with the 0 set here.
    mora_alarm_wakeup_time_t t{};
    if (!with_day && !MORA_CALL(ctx, "reading the wake time", mora_alarm_get_wakeup_time, &t))
        return;
    // With a day given no read is made, since all three fields are then replaced.
    if (with_day)
        t.week_day = uint8_t(day);
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    // After a successful write the whole alarm is read back and shown, so the output reflects what
    // the controller holds, including its mode and whether it is enabled.
    if (MORA_CALL(ctx, "setting the wake time", mora_alarm_set_wakeup_time, t))
        show_alarm(ctx);
}

int cmd_alarm(Context& ctx) {
    if (is_default(ctx, "get"))
        return show(ctx, show_alarm);
    if (ctx.word(0) == "set") {
        unsigned hour = 0, minute = 0;
        unsigned long day = 0;
        // Three words are the action, the time and the day: "set 06:30 1" has a day, "set 06:30"
        // has none.
        const bool with_day = ctx.count() == 3;
        // The count is settled first and && stops at the first refusal, so the day is parsed just
        // when there is one. Days 0 to 6 fit the byte they are later stored in.
        const bool ok = (ctx.count() == 2 || with_day) && moracli::parse_clock(ctx.word(1), &hour, &minute) &&
                        (!with_day || moracli::parse_unsigned(ctx.word(2), 0, 6, &day));
        return in_session(ctx, ok, "set needs HH:MM and optionally a week day 0 to 6",
                          [&] { set_alarm_time(ctx, hour, minute, with_day, day); });
    }
    if (ctx.word(0) == "mode") {
        // Points into the constant table, so it stays valid when the lambda uses it. A bare "mode"
        // compares as an empty word, which equals no name in the table, and leaves the pointer
        // null.
        const AlarmModeName* chosen = nullptr;
        for (const AlarmModeName& m : kAlarmModes)
            if (ctx.word(1) == m.name)
                chosen = &m;
        // The test of `chosen` does more than refuse a bad word: the lambda dereferences it, and
        // in_session() runs the lambda just when this condition holds.
        return in_session(ctx, chosen && ctx.count() == 2, "mode is one of none, hourly, daily, weekday", [&] {
            if (MORA_CALL(ctx, "setting the wake mode", mora_alarm_set_wakeup_mode, chosen->mode))
                show_alarm(ctx);
        });
    }
    // The action word doubles as the switch word, because parse_switch() accepts enable and
    // disable. Checking for these two first keeps "alarm on" from being taken as an action.
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_alarm_wakeup_enable, mora_alarm_wakeup_disable,
                           "switching the wake alarm");
    return unknown_action(ctx);
}

// ---- watchdog -------------------------------------------------------------------

void show_watchdog(Context& ctx) {
    // Two separate readings, the configured period and the current time; a failure of one does not
    // hide the other.
    unsigned short period = 0, left = 0;
    if (MORA_CALL(ctx, "reading the watchdog period", mora_watchdog_get_time, &period))
        ctx.out.number("period", period);
    if (MORA_CALL(ctx, "reading the watchdog's current time", mora_watchdog_get_current_time, &left))
        ctx.out.number("current", left);
}

int cmd_watchdog(Context& ctx) {
    if (is_default(ctx, "status"))
        return show(ctx, show_watchdog);
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_watchdog_enable, mora_watchdog_disable, "switching the watchdog");
    // Passes true and no complaint, since alone() has already checked the words; in_session() is
    // used here for opening the library.
    if (alone(ctx, "trigger"))
        return in_session(ctx, true, "", [&] { MORA_CALL(ctx, "triggering the watchdog", mora_watchdog_trigger); });
    if (ctx.word(0) == "set") {
        unsigned long seconds = 0;
        // The upper bound is the largest value of a 16-bit unsigned short, so the cast below keeps
        // the number; 65536 would otherwise arrive as 0. A period of 0 is refused as well.
        return in_session(ctx, ctx.count() == 2 && moracli::parse_unsigned(ctx.word(1), 1, 65535, &seconds),
                          "set needs a period of 1 to 65535 seconds", [&] {
                              MORA_CALL(ctx, "setting the watchdog period", mora_watchdog_set_time,
                                        static_cast<unsigned short>(seconds));
                          });
    }
    return unknown_action(ctx);
}

// ---- peripheral -------------------------------------------------------------------

void show_peripherals(Context& ctx) {
    // Peripherals 0 to 2, the same ids that on and off accept. One that the board lacks is
    // recorded as unsupported and the loop goes on with the next.
    for (int id = 0; id < 3; ++id) {
        std::string name = "power" + std::to_string(id);
        char on = 0;
        // optional() is called directly here, with the function's name written out by hand; it
        // must be kept in step with the call beside it. The temporary message string lives until
        // the condition has been evaluated, long enough for the pointer passed in.
        if (ctx.optional("mora_peripheral_get_power_status",
                         mora_peripheral_get_power_status(static_cast<mora_peripheral_power_id>(id), &on),
                         ("reading the power of peripheral " + std::to_string(id)).c_str(), name.c_str()))
            ctx.out.flag(name, on != 0);
    }
    // Both selections are printed as the plain numbers of their enumerators, to match the numbers
    // that sim and rearview take.
    mora_peripheral_sim_id sim;
    if (MORA_CALL(ctx, "reading the SIM selection", mora_peripheral_get_sim, &sim))
        ctx.out.number("sim", sim);
    mora_peripheral_rearview_id rearview;
    if (MORA_CALL(ctx, "reading the rear-view source", mora_peripheral_get_rearview, &rearview))
        ctx.out.number("rearview", rearview);
    SHOW_FLAG(ctx, "auto_rearview", mora_peripheral_get_auto_rearview_status, "reading the automatic rear view");
    SHOW_FLAG(ctx, "wwan_wakeup", mora_peripheral_get_wwan_wakeup_status, "reading the WWAN wake-up");
}

// on/off ID, sim N, rearview N.
void set_peripheral(Context& ctx, const std::string& action, unsigned long n) {
    // The last branch takes any other word for rearview, so cmd_peripheral() must let through just
    // the four actions it lists; a fifth added there needs a branch here. The number has been
    // range-checked by then, which the casts to the id types rely on.
    if (action == "on")
        MORA_CALL(ctx, "switching the peripheral on", mora_peripheral_power_on, mora_peripheral_power_id(n));
    else if (action == "off")
        MORA_CALL(ctx, "switching the peripheral off", mora_peripheral_power_off, mora_peripheral_power_id(n));
    else if (action == "sim")
        MORA_CALL(ctx, "selecting the SIM slot", mora_peripheral_set_sim, mora_peripheral_sim_id(n));
    else
        MORA_CALL(ctx, "selecting the rear-view source", mora_peripheral_set_rearview,
                  mora_peripheral_rearview_id(n));
}

int cmd_peripheral(Context& ctx) {
    // A reference to a word held by ctx, or to the lasting empty string when there is none. Either
    // outlives the lambda below that captures it.
    const std::string& action = ctx.word(0);
    if (is_default(ctx, "status"))
        return show(ctx, show_peripherals);
    if (action == "on" || action == "off" || action == "sim" || action == "rearview") {
        unsigned long n = 0;
        // Power ids run from 0 to 2, while the SIM slot and the rear-view source are 0 or 1. The
        // same figure bounds the parser and goes into the complaint, so "sim 2" is answered with
        // "sim needs a number from 0 to 1".
        const unsigned long top = action == "on" || action == "off" ? 2 : 1;
        return in_session(ctx, ctx.count() == 2 && moracli::parse_unsigned(ctx.word(1), 0, top, &n),
                          action + " needs a number from 0 to " + std::to_string(top),
                          [&] { set_peripheral(ctx, action, n); });
    }
    if (with_value(ctx, "auto-rearview"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_peripheral_auto_rearview_enable,
                           mora_peripheral_auto_rearview_disable, "switching the automatic rear view");
    if (with_value(ctx, "wwan-wakeup"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_peripheral_wwan_wakeup_enable,
                           mora_peripheral_wwan_wakeup_disable, "switching the WWAN wake-up");
    // The reset stands alone and reads nothing back, so success prints no record and shows in the
    // exit status.
    if (alone(ctx, "reset-usb"))
        return in_session(ctx, true, "",
                          [&] { MORA_CALL(ctx, "resetting the USB subsystem", mora_peripheral_reset_usb); });
    return unknown_action(ctx);
}

// ---- gsensor ----------------------------------------------------------------------

void show_thresholds(Context& ctx) {
    // Shared by three paths: "threshold" alone, "status", and the display after a threshold was
    // set. The variable is reused, which works because each value is recorded right after its own
    // successful read.
    int value = 0;
    if (MORA_CALL(ctx, "reading the wake-up threshold", mora_gsensor_get_wakeup_threshold, &value))
        ctx.out.number("wakeup_threshold", value);
    if (MORA_CALL(ctx, "reading the alarm threshold", mora_gsensor_get_alarm_threshold, &value))
        ctx.out.number("alarm_threshold", value);
}

void show_reading(Context& ctx) {
    // The three axes come from one call, so they belong to the same reading, and they are recorded
    // together or not at all.
    mora_gsensor_value_t v{};
    if (MORA_CALL(ctx, "reading the g-sensor", mora_gsensor_read, &v)) {
        ctx.out.number("x", v.x);
        ctx.out.number("y", v.y);
        ctx.out.number("z", v.z);
    }
}

// Settings without a measurement, for "gsensor status"; the acceleration itself is the default
// action and comes from show_reading().
void show_gsensor(Context& ctx) {
    SHOW_FLAG(ctx, "on", mora_gsensor_get_status, "reading whether the g-sensor is on");
    mora_gsensor_res res;
    if (MORA_CALL(ctx, "reading the g-sensor resolution", mora_gsensor_get_resolution, &res))
        ctx.out.number("resolution", res);
    SHOW_FLAG(ctx, "wakeup", mora_gsensor_get_wakeup_status, "reading the g-sensor wake-up");
    show_thresholds(ctx);
}

// The library checks the ranges (62 to 15999 and 2000 to 15000).
void set_threshold(Context& ctx, bool wakeup, int value) {
    // The conditional calls one of the two setters, and MORA_CALL gives the bool both for the
    // report and for the test below. A refused value leaves nothing to show beyond the error.
    bool done = wakeup ? MORA_CALL(ctx, "setting the wake-up threshold", mora_gsensor_set_wakeup_threshold, value)
                       : MORA_CALL(ctx, "setting the alarm threshold", mora_gsensor_set_alarm_threshold, value);
    if (done)
        show_thresholds(ctx);
}

// Without words this takes a measurement instead of printing settings, unlike the subcommands
// whose default is "status".
int cmd_gsensor(Context& ctx) {
    if (is_default(ctx, "read"))
        return show(ctx, show_reading);
    if (alone(ctx, "status"))
        return show(ctx, show_gsensor);
    // Has to stand before the test of the same word below: alone it shows both thresholds, with
    // more words it sets one. In the other order a bare "threshold" would be refused for its word
    // count.
    if (alone(ctx, "threshold"))
        return show(ctx, show_thresholds);
    if (ctx.word(0) == "threshold") {
        const std::string& which = ctx.word(1);
        unsigned long value = 0;
        // The limit of 1000000 keeps the conversion to int exact and leaves the real range to the
        // library: 50000 is accepted here, reaches the setter, and its refusal is reported as a
        // library failure with exit status 1, not 2.
        return in_session(ctx,
                          ctx.count() == 3 && (which == "wakeup" || which == "alarm") &&
                              moracli::parse_unsigned(ctx.word(2), 0, 1000000, &value),
                          "threshold [wakeup|alarm MILLI-G]", [&] { set_threshold(ctx, which == "wakeup", int(value)); });
    }
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_gsensor_enable, mora_gsensor_disable, "switching the g-sensor");
    // The switch for waking the system, distinct from "threshold wakeup", which sets the level;
    // the first word tells them apart.
    if (with_value(ctx, "wakeup"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_gsensor_wakeup_enable, mora_gsensor_wakeup_disable,
                           "switching the g-sensor wake-up");
    if (with_value(ctx, "resolution")) {
        unsigned long code = 0;
        // Any code from 0 to 255 is handed on as the enumeration's value, and the library decides
        // whether it knows it.
        return in_session(ctx, moracli::parse_unsigned(ctx.word(1), 0, 255, &code),
                          "the resolution is a code from 0 to 255", [&] {
                              MORA_CALL(ctx, "setting the g-sensor resolution", mora_gsensor_set_resolution,
                                        mora_gsensor_res(code));
                          });
    }
    return unknown_action(ctx);
}

// ---- psensor ----------------------------------------------------------------------

void show_psensor(Context& ctx) {
    // Whether the sensor is on comes first, so the record explains itself when the two readings
    // after it fail and are left out.
    SHOW_FLAG(ctx, "on", mora_psensor_get_status, "reading whether the pressure sensor is on");
    int pressure = 0;
    if (MORA_CALL(ctx, "reading the pressure", mora_psensor_get_pressure, &pressure))
        ctx.out.number("pressure", pressure);
    float celsius = 0;
    // One digit after the point, so 21.46 prints as 21.5.
    if (MORA_CALL(ctx, "reading the pressure sensor's temperature", mora_psensor_get_temperature, &celsius))
        ctx.out.real("temperature", celsius, 1);
}

int cmd_psensor(Context& ctx) {
    if (is_default(ctx, "read"))
        return show(ctx, show_psensor);
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_psensor_enable, mora_psensor_disable,
                           "switching the pressure sensor");
    return unknown_action(ctx);
}

// ---- poe --------------------------------------------------------------------------

void show_port(Context& ctx, unsigned port) {
    // Recorded before anything is read, so a port's record can be told from the others even when
    // some or all of its reads fail.
    ctx.out.number("port", port);
    mora_pse_working_status status;
    if (MORA_CALL(ctx, "reading the PoE detection state", mora_pse_get_working_status, port, &status))
        ctx.out.number("detection", status);
    mora_pse_classification cls;
    if (MORA_CALL(ctx, "reading the PoE class", mora_pse_get_classification_status, port, &cls))
        ctx.out.number("class", cls);
    char on = 0;
    if (MORA_CALL(ctx, "reading the PoE power state", mora_pse_get_power_status, port, &on))
        ctx.out.flag("power", on != 0);
}

// One record per port.
void show_ports(Context& ctx, unsigned first, unsigned last) {
    // print() empties the record after each port but the last, whose fields are left for
    // run_tool() to print. For ports 0 to 3 that makes three prints here and one there; for a
    // single port, none here. Printing the last one here too would do no harm to the fields but
    // would break this division of work.
    for (unsigned p = first; p <= last; ++p) {
        show_port(ctx, p);
        if (p < last)
            ctx.out.print(ctx.json());
    }
}

// The first word is a port number and not an action, so this subcommand has no default word and no
// unknown_action(); a wrong line gets the one complaint below.
int cmd_poe(Context& ctx) {
    unsigned long port = 0;
    const bool one = ctx.count() >= 1;
    const bool reset = ctx.count() == 2 && ctx.word(1) == "reset";
    // Without words the parser is skipped and `port` keeps its 0, which is not used then. "2
    // reset" passes as two words; "2 x" fails because `reset` is false, and so does "reset" alone,
    // which is no number.
    const bool ok = (ctx.count() <= 1 || reset) && (!one || moracli::parse_unsigned(ctx.word(0), 0, 3, &port));
    return in_session(ctx, ok, "expected a port from 0 to 3, optionally followed by reset", [&] {
        // `reset` implies two words and therefore a parsed port, so a reset applies to one named
        // port and cannot fall on port 0 by default.
        if (reset)
            MORA_CALL(ctx, "resetting the PoE port", mora_pse_reset, unsigned(port));
        else
            show_ports(ctx, one ? unsigned(port) : 0, one ? unsigned(port) : 3);
    });
}

// ---- lvp --------------------------------------------------------------------------

void show_lvp(Context& ctx) {
    SHOW_FLAG(ctx, "preboot", mora_pm_lvp_preboot_get_status, "reading the pre-boot protection");
    SHOW_FLAG(ctx, "postboot", mora_pm_lvp_postboot_get_status, "reading the post-boot protection");
    // Reused for both thresholds; each is recorded right after its own read, so one failure does
    // not carry the other's value over.
    float volts = 0;
    if (MORA_CALL(ctx, "reading the pre-boot threshold", mora_pm_get_lvp_preboot_threshold, &volts))
        ctx.out.real("preboot_threshold", volts, 2);
    if (MORA_CALL(ctx, "reading the post-boot threshold", mora_pm_get_lvp_postboot_threshold, &volts))
        ctx.out.real("postboot_threshold", volts, 2);
    // One call fills all three, so they are printed together or left out together, in the order of
    // the function's parameters.
    float a = 0, b = 0, c = 0;
    if (MORA_CALL(ctx, "reading the threshold range", mora_pm_get_lvp_range, &a, &b, &c)) {
        ctx.out.real("range_a", a, 2);
        ctx.out.real("range_b", b, 2);
        ctx.out.real("range_c", c, 2);
    }
}

int cmd_lvp(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (is_default(ctx, "status"))
        return show(ctx, show_lvp);
    if (with_value(ctx, "preboot"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_lvp_preboot_enable, mora_pm_lvp_preboot_disable,
                           "switching the pre-boot protection");
    if (with_value(ctx, "postboot"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_lvp_postboot_enable, mora_pm_lvp_postboot_disable,
                           "switching the post-boot protection");
    // Both names are accepted here whatever the word count, so that a bare "preboot-threshold" is
    // told that it needs a voltage.
    if (action == "preboot-threshold" || action == "postboot-threshold") {
        double volts = 0;
        // The bounds 0 to 100 weed out negative numbers, infinities and NaN before the value is
        // narrowed to float; which voltages are acceptable within them is left to the library.
        return in_session(ctx, ctx.count() == 2 && moracli::parse_real(ctx.word(1), 0.0, 100.0, &volts),
                          action + " needs a voltage", [&] {
                              bool done = action == "preboot-threshold"
                                              ? MORA_CALL(ctx, "setting the pre-boot threshold",
                                                          mora_pm_set_lvp_preboot_threshold, float(volts))
                                              : MORA_CALL(ctx, "setting the post-boot threshold",
                                                          mora_pm_set_lvp_postboot_threshold, float(volts));
                              // Shown in full after a change, so the new threshold appears next to
                              // the range the controller reports.
                              if (done)
                                  show_lvp(ctx);
                          });
    }
    // Takes no value; after the defaults are restored the record shows what they are.
    if (alone(ctx, "reset"))
        return in_session(ctx, true, "", [&] {
            if (MORA_CALL(ctx, "restoring the default thresholds", mora_pm_reset_lvp_threshold))
                show_lvp(ctx);
        });
    return unknown_action(ctx);
}

// ---- delay ------------------------------------------------------------------------

void show_shutdown_delay(Context& ctx) {
    // Used by the default action and by "shutdown", both to read the delay and to confirm one that
    // was just written.
    unsigned delay = 0;
    if (MORA_CALL(ctx, "reading the forced-shutdown delay", mora_pm_get_force_shutdown_delay, &delay))
        ctx.out.number("shutdown_delay", delay);
}

void show_delays(Context& ctx) {
    SHOW_FLAG(ctx, "force_shutdown", mora_pm_get_force_shutdown_status, "reading the forced shutdown");
    show_shutdown_delay(ctx);
}

// Reads, or writes and then reads, depending on `set`. A failed write returns at once, so the old
// delay is not printed as though it were the new one. `value` has no meaning when `set` is false.
void event_delay(Context& ctx, mora_pm_event event, bool set, unsigned value) {
    if (set && !MORA_CALL(ctx, "setting the event delay", mora_pm_set_event_delay, event, value))
        return;
    unsigned delay = 0;
    if (MORA_CALL(ctx, "reading the event delay", mora_pm_get_event_delay, event, &delay)) {
        ctx.out.number("event", event);
        ctx.out.number("delay", delay);
    }
}

int cmd_delay(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (is_default(ctx, "status"))
        return show(ctx, show_delays);
    if (with_value(ctx, "force"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_force_shutdown_enable, mora_pm_force_shutdown_disable,
                           "switching the forced shutdown");
    unsigned long value = 0, event = 0;
    // The count that means "a delay was given" differs because "event" has one more word: "event 4
    // 30" has three and "shutdown 30" has two, while "event 4" and "shutdown" just read.
    const bool set = ctx.count() == (action == "event" ? 3 : 2);
    if (action == "shutdown")
        return in_session(ctx, ctx.count() <= 2 && (!set || moracli::parse_unsigned(ctx.word(1), 0, 0xFFFF, &value)),
                          "shutdown [DELAY], a delay from 0 to 65535", [&] {
                              // With no delay given the first test is true and the setter is
                              // skipped; otherwise the delay is shown after a write that
                              // succeeded.
                              if (!set || MORA_CALL(ctx, "setting the forced-shutdown delay",
                                                    mora_pm_set_force_shutdown_delay, unsigned(value)))
                                  show_shutdown_delay(ctx);
                          });
    if (action == "event")
        return in_session(ctx,
                          (ctx.count() == 2 || set) && moracli::parse_unsigned(ctx.word(1), 0, 9, &event) &&
                              (!set || moracli::parse_unsigned(ctx.word(2), 0, 0xFFFF, &value)),
                          "event EVENT [DELAY], an event 0 to 9 and a delay from 0 to 65535",
                          [&] { event_delay(ctx, mora_pm_event(event), set, unsigned(value)); });
    return unknown_action(ctx);
}

// ---- the table --------------------------------------------------------------------

const moracli::Subcommand kSubcommands[] = {
    {"info", "", "platform name, firmware and library versions, serial number",
     "Prints the platform name, the controller firmware version, the library version and the\n"
     "device serial number (unsupported where the platform has none).",
     cmd_info},
    {"power", "[status | mode 1-3 | alive on|off | at on|off | off]",
     "supply voltage, power mode and status, ignition, last wake-up source",
     "status (the default) prints the supply voltage in volts, the power mode, the power status,\n"
     "the ignition state and mode, the last wake-up source and the alive and AT modes.\n"
     "mode sets the power mode; alive and at switch the two modes; off switches the system off.",
     cmd_power},
    {"ignition", "[status | wakeup on|off | mode 1|2]", "ignition state, mode and wake-up",
     "status (the default) prints the ignition state, the controller's ignition mode (1 or 2) and\n"
     "whether the ignition wakes the system; wakeup and mode change them.",
     cmd_ignition},
    {"rtc", "[get | set ISO-DATE-TIME | sync]", "the controller's real-time clock",
     "get (the default) prints the clock; set takes YYYY-MM-DDTHH:MM[:SS]; sync sets the clock\n"
     "from the system clock, in UTC. The week day is computed from the date, 0 for Sunday.",
     cmd_rtc},
    {"alarm", "[get | set HH:MM [WEEK-DAY] | mode none|hourly|daily|weekday | enable | disable]",
     "the wake alarm",
     "get (the default) prints the wake time, its week day, the mode and whether the alarm wakes\n"
     "the system. set keeps the stored week day unless one (0 to 6) is given. The mode says what\n"
     "must match: nothing, the minute (hourly), hour and minute (daily), or the week day too.",
     cmd_alarm},
    {"watchdog", "[status | enable | disable | trigger | set SECONDS]", "the hardware watchdog",
     "status (the default) prints the period and the watchdog's current time, in seconds.",
     cmd_watchdog},
    {"peripheral",
     "[status | on ID | off ID | sim 0|1 | rearview 0|1 | auto-rearview on|off | wwan-wakeup on|off | reset-usb]",
     "peripheral power, SIM slot, rear view, WWAN wake-up, USB reset",
     "status (the default) prints the power of peripherals 0 to 2 (unsupported where the board has\n"
     "none), the selected SIM slot, the rear-view source, the automatic rear view and the WWAN\n"
     "wake-up.",
     cmd_peripheral},
    {"gsensor",
     "[read | status | threshold [wakeup|alarm MILLI-G] | enable | disable | wakeup on|off | resolution CODE]",
     "the motion sensor",
     "read (the default) prints the acceleration in thousandths of g; threshold prints or sets the\n"
     "wake-up threshold (62 to 15999) and the alarm threshold (2000 to 15000) in thousandths of g.",
     cmd_gsensor},
    {"psensor", "[read | enable | disable]", "the pressure sensor",
     "read (the default) prints whether the sensor is on, the pressure and the sensor's temperature.",
     cmd_psensor},
    {"poe", "[PORT [reset]]", "the Power-over-Ethernet ports",
     "Prints the detection state, class and power of each port (0 to 3) or of one, one record per\n"
     "port; reset power-cycles a port.",
     cmd_poe},
    {"lvp", "[status | preboot on|off | postboot on|off | preboot-threshold V | postboot-threshold V | reset]",
     "low-voltage protection",
     "status (the default) prints the two protections, their thresholds in volts and the range the\n"
     "controller reports for the current power mode; reset restores the default thresholds.",
     cmd_lvp},
    {"delay", "[status | force on|off | shutdown [DELAY] | event EVENT [DELAY]]", "forced shutdown and event delays",
     "status (the default) prints whether the forced shutdown is on and its delay; shutdown and\n"
     "event read or set a delay, in the controller's units.",
     cmd_delay},
    {"dio", "[read | write PIN 0|1]", "digital inputs and outputs (needs root)",
     "read (the default) prints the levels of the digital inputs and outputs 0 to 3; write drives\n"
     "an output. Served by port I/O on the board, which needs root.",
     moractl::cmd_dio},
    {"voice", "[get | set 0|1|2]", "the voice-input selector (needs root)",
     "get (the default) prints the selected voice input; set selects one. Needs root.", moractl::cmd_voice},
    {"temp", "", "board and processor temperatures (needs root)",
     "Prints the board temperature and the processor temperature in degrees Celsius. Needs root;\n"
     "the processor temperature also needs the msr module (/dev/cpu/0/msr).",
     moractl::cmd_temp},
    {"eeprom", "[read OFFSET [LENGTH] | write OFFSET HEX | dump]", "the 256-byte user EEPROM (needs root)",
     "read prints LENGTH bytes (default 1) from OFFSET like xxd; write stores the bytes given as\n"
     "hexadecimal digits from OFFSET; dump (the default) prints the whole EEPROM like i2cdump.\n"
     "Offsets are decimal or 0x hexadecimal. Writing costs about 0.1 s a byte and a dump about\n"
     "14 s (the bus is polled every 50 ms). Needs root.",
     moractl::cmd_eeprom},
    {"monitor", "", "print power-off notices and g-sensor alarm samples until Ctrl-C",
     "Prints one line per notice as it arrives, with a time stamp: ignition and low-voltage\n"
     "power-off notices and g-sensor alarm samples (thousandths of g). It switches the controller's\n"
     "alarm notices on for its run and off again when it stops (SIGINT or SIGTERM, exit 0).\n"
     "Notices of different kinds that arrive within a few milliseconds may be printed in either order.",
     moractl::cmd_monitor},
};

}  // namespace

// All the work is in the frame and the table: run_tool() finds the row, calls its function and
// answers the exit status. The row count is computed from the table, so a new row is picked up
// without another change.
int main(int argc, char** argv) {
    return moracli::run_tool("moractl", "Platform controls of the box through its system controller.",
                             kSubcommands, sizeof kSubcommands / sizeof kSubcommands[0], argc, argv);
}
