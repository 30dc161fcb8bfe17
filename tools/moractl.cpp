// moractl: the box's platform controls from the command line: system
// information, power and ignition, low-voltage protection, delays, the
// real-time clock and wake alarm, the watchdog, peripherals, the sensors and
// the PoE ports, and a monitor of the controller's notices.
//
//   moractl [-j | --json] SUBCOMMAND [ARGS...]
//
// Results are `name: value` lines, or one JSON object per line with -j.
// Each subcommand is a row of kSubcommands and one function below; the
// frame (moracli.h) parses the common options, prints the results and the
// failures, and closes the session.
#include <cstdio>
#include <ctime>
#include <string>

#include "moracli.h"
#include "moractl.h"

using moracli::Context;
using moracli::kExitFailed;
using moracli::kExitOk;

// Calls a library function and reports its failure: the function's name
// comes from the call itself.
#define MORA_CALL(ctx, what, fn, ...) (ctx).call(#fn, fn(__VA_ARGS__), what)
#define MORA_OPTIONAL(ctx, what, name, fn, ...) (ctx).optional(#fn, fn(__VA_ARGS__), what, name)

namespace {

// ---- small shared pieces ------------------------------------------------

// Reads a flag into the record under `name`; a function the platform does
// not provide is recorded as unsupported.
void show_flag(Context& ctx, const char* name, const char* function, int (*get)(char*), const char* what) {
    char on = 0;
    if (ctx.optional(function, get(&on), what, name))
        ctx.out.flag(name, on != 0);
}
#define SHOW_FLAG(ctx, name, fn, what) show_flag(ctx, name, #fn, fn, what)

// An "enable"/"disable" pair chosen by a switch word.
int switch_pair(Context& ctx, const std::string& word, const char* enable_name, int (*enable)(),
                const char* disable_name, int (*disable)(), const char* what) {
    bool on;
    if (!moracli::parse_switch(word, &on))
        return ctx.usage_error("expected on or off, not '" + word + "'");
    if (!ctx.open())
        return kExitFailed;
    ctx.call(on ? enable_name : disable_name, on ? enable() : disable(), what);
    return kExitOk;
}
#define SWITCH_PAIR(ctx, word, enable, disable, what) switch_pair(ctx, word, #enable, enable, #disable, disable, what)

int unknown_action(Context& ctx) {
    return ctx.usage_error("unknown action '" + ctx.word(0) + "'");
}

bool expect_words(Context& ctx, size_t n) {
    return ctx.count() == n;
}

// ---- info -----------------------------------------------------------------

int cmd_info(Context& ctx) {
    if (ctx.count() != 0)
        return ctx.usage_error("no arguments expected");
    if (!ctx.open())
        return kExitFailed;
    char text[64] = {};
    if (MORA_CALL(ctx, "reading the platform name", mora_get_platform_name, text))
        ctx.out.text("platform", text);
    char firmware[16] = {};
    if (MORA_CALL(ctx, "reading the controller firmware version", mora_firmware_get_version, firmware))
        ctx.out.text("firmware", firmware);
    char library[24] = {};
    if (MORA_CALL(ctx, "reading the library version", mora_get_version, library))
        ctx.out.text("library", library);
    char serial[64] = {};
    if (MORA_OPTIONAL(ctx, "reading the device serial number", "device_serial", mora_get_device_serial_number,
                      serial))
        ctx.out.text("device_serial", serial);
    return kExitOk;
}

// ---- power ------------------------------------------------------------------

void show_power(Context& ctx) {
    float volts = 0;
    if (MORA_CALL(ctx, "reading the supply voltage", mora_pm_get_voltage, &volts))
        ctx.out.real("voltage", volts, 2);
    char mode = 0;
    if (MORA_CALL(ctx, "reading the power mode", mora_pm_get_power_mode, &mode))
        ctx.out.number("power_mode", mode);
    char status = 0;
    if (MORA_OPTIONAL(ctx, "reading the power status", "power_status", mora_pm_get_power_status, &status))
        ctx.out.number("power_status", status);
    SHOW_FLAG(ctx, "ignition", mora_pm_get_ignition_status, "reading the ignition status");
    int controller_mode = 0;
    if (moractl::ignition_mode(ctx, &controller_mode))
        ctx.out.number("ignition_mode", controller_mode);
    mora_pm_wakeup_type source;
    if (MORA_CALL(ctx, "reading the last wake-up source", mora_pm_get_last_wakeup_source, &source))
        ctx.out.number("last_wakeup_source", source);
    SHOW_FLAG(ctx, "alive_mode", mora_pm_get_alive_mode, "reading the alive mode");
    SHOW_FLAG(ctx, "at_mode", mora_pm_get_at_mode, "reading the AT mode");
}

int cmd_power(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "status") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (!ctx.open())
            return kExitFailed;
        show_power(ctx);
        return kExitOk;
    }
    if (action == "mode" || action == "alive" || action == "at") {
        if (!expect_words(ctx, 2))
            return ctx.usage_error(action + " needs one value");
        unsigned long mode = 0;
        bool on = false;
        if (action == "mode" ? !moracli::parse_unsigned(ctx.word(1), 1, 3, &mode)
                             : !moracli::parse_switch(ctx.word(1), &on))
            return ctx.usage_error("bad value '" + ctx.word(1) + "' for " + action);
        if (!ctx.open())
            return kExitFailed;
        if (action == "mode")
            MORA_CALL(ctx, "setting the power mode", mora_pm_set_power_mode, static_cast<char>(mode));
        else if (action == "alive")
            MORA_CALL(ctx, "setting the alive mode", mora_pm_set_alive_mode, on ? 1 : 0);
        else
            MORA_CALL(ctx, "setting the AT mode", mora_pm_set_at_mode, on ? 1 : 0);
        return kExitOk;
    }
    if (action == "off") {
        if (!expect_words(ctx, 1))
            return ctx.usage_error("off takes no value");
        if (ctx.open())
            MORA_CALL(ctx, "switching the system off", mora_pm_power_off);
        return kExitOk;
    }
    return unknown_action(ctx);
}

// ---- ignition ------------------------------------------------------------------

int cmd_ignition(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "status") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (!ctx.open())
            return kExitFailed;
        SHOW_FLAG(ctx, "ignition", mora_pm_get_ignition_status, "reading the ignition status");
        int mode = 0;
        if (moractl::ignition_mode(ctx, &mode))
            ctx.out.number("ignition_mode", mode);
        SHOW_FLAG(ctx, "wakeup", mora_pm_get_ignition_wakeup_status, "reading the ignition wake-up");
        return kExitOk;
    }
    if (action == "wakeup" && expect_words(ctx, 2))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_ignition_wakeup_enable, mora_pm_ignition_wakeup_disable,
                           "switching the ignition wake-up");
    if (action == "mode" && expect_words(ctx, 2)) {
        unsigned long mode;
        if (!moracli::parse_unsigned(ctx.word(1), 1, 2, &mode))
            return ctx.usage_error("the ignition mode is 1 or 2");
        if (ctx.open())
            moractl::set_ignition_mode(ctx, static_cast<int>(mode));
        return kExitOk;
    }
    return action == "wakeup" || action == "mode" ? ctx.usage_error(action + " needs one value")
                                                  : unknown_action(ctx);
}

// ---- rtc ------------------------------------------------------------------------

void show_clock(Context& ctx) {
    mora_alarm_real_time_t t{};
    if (MORA_CALL(ctx, "reading the controller's clock", mora_alarm_get_real_time, &t)) {
        ctx.out.text("rtc", moracli::format_date_time(t));
        ctx.out.number("week_day", t.week_day);
    }
}

int cmd_rtc(Context& ctx) {
    const std::string& action = ctx.word(0);
    mora_alarm_real_time_t t{};
    if (action.empty() || action == "get") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
    } else if (action == "set") {
        if (!expect_words(ctx, 2) || !moracli::parse_date_time(ctx.word(1), &t))
            return ctx.usage_error("set needs a date and time, as 2026-12-18T19:05:00");
    } else if (action == "sync") {
        if (!expect_words(ctx, 1))
            return ctx.usage_error("sync takes no value");
        // The controller's clock keeps UTC, as a hardware clock usually does.
        std::time_t now = std::time(nullptr);
        std::tm utc;
        gmtime_r(&now, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        moracli::parse_date_time(text, &t);
    } else {
        return unknown_action(ctx);
    }
    if (!ctx.open())
        return kExitFailed;
    if (action == "set" || action == "sync") {
        std::string when = moracli::format_date_time(t);
        std::string what = "setting the controller's clock to " + when;
        if (!MORA_CALL(ctx, what.c_str(), mora_alarm_set_real_time, t))
            return kExitFailed;
    }
    show_clock(ctx);
    return kExitOk;
}

// ---- alarm ----------------------------------------------------------------------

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

const char* alarm_mode_name(mora_alarm_mode mode) {
    for (const AlarmModeName& m : kAlarmModes)
        if (m.mode == mode)
            return m.name;
    return "unknown";
}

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

int set_alarm_time(Context& ctx) {
    unsigned hour, minute;
    unsigned long day = 0;
    if (ctx.count() < 2 || ctx.count() > 3 || !moracli::parse_clock(ctx.word(1), &hour, &minute) ||
        (ctx.count() == 3 && !moracli::parse_unsigned(ctx.word(2), 0, 6, &day)))
        return ctx.usage_error("set needs HH:MM and optionally a week day 0 to 6");
    if (!ctx.open())
        return kExitFailed;
    mora_alarm_wakeup_time_t t{};
    // Without a week day the stored one stays.
    if (ctx.count() == 2 && !MORA_CALL(ctx, "reading the wake time", mora_alarm_get_wakeup_time, &t))
        return kExitFailed;
    if (ctx.count() == 3)
        t.week_day = static_cast<uint8_t>(day);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    if (MORA_CALL(ctx, "setting the wake time", mora_alarm_set_wakeup_time, t))
        show_alarm(ctx);
    return kExitOk;
}

int cmd_alarm(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "get") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (ctx.open())
            show_alarm(ctx);
        return kExitOk;
    }
    if (action == "set")
        return set_alarm_time(ctx);
    if (action == "mode") {
        const AlarmModeName* chosen = nullptr;
        for (const AlarmModeName& m : kAlarmModes)
            if (ctx.word(1) == m.name)
                chosen = &m;
        if (!chosen || !expect_words(ctx, 2))
            return ctx.usage_error("mode is one of none, hourly, daily, weekday");
        if (ctx.open() && MORA_CALL(ctx, "setting the wake mode", mora_alarm_set_wakeup_mode, chosen->mode))
            show_alarm(ctx);
        return kExitOk;
    }
    if ((action == "enable" || action == "disable") && expect_words(ctx, 1))
        return SWITCH_PAIR(ctx, action, mora_alarm_wakeup_enable, mora_alarm_wakeup_disable,
                           "switching the wake alarm");
    return unknown_action(ctx);
}

// ---- watchdog -------------------------------------------------------------------

int cmd_watchdog(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "status") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (!ctx.open())
            return kExitFailed;
        unsigned short period = 0, left = 0;
        if (MORA_CALL(ctx, "reading the watchdog period", mora_watchdog_get_time, &period))
            ctx.out.number("period", period);
        if (MORA_CALL(ctx, "reading the watchdog's current time", mora_watchdog_get_current_time, &left))
            ctx.out.number("current", left);
        return kExitOk;
    }
    if ((action == "enable" || action == "disable") && expect_words(ctx, 1))
        return SWITCH_PAIR(ctx, action, mora_watchdog_enable, mora_watchdog_disable, "switching the watchdog");
    if (action == "trigger" && expect_words(ctx, 1)) {
        if (ctx.open())
            MORA_CALL(ctx, "triggering the watchdog", mora_watchdog_trigger);
        return kExitOk;
    }
    if (action == "set") {
        unsigned long seconds;
        if (!expect_words(ctx, 2) || !moracli::parse_unsigned(ctx.word(1), 1, 65535, &seconds))
            return ctx.usage_error("set needs a period of 1 to 65535 seconds");
        if (ctx.open())
            MORA_CALL(ctx, "setting the watchdog period", mora_watchdog_set_time,
                      static_cast<unsigned short>(seconds));
        return kExitOk;
    }
    return unknown_action(ctx);
}

// ---- peripheral -------------------------------------------------------------------

void show_peripherals(Context& ctx) {
    for (int id = 0; id < 3; ++id) {
        std::string name = "power" + std::to_string(id);
        char on = 0;
        if (ctx.optional("mora_peripheral_get_power_status",
                         mora_peripheral_get_power_status(static_cast<mora_peripheral_power_id>(id), &on),
                         ("reading the power of peripheral " + std::to_string(id)).c_str(), name.c_str()))
            ctx.out.flag(name, on != 0);
    }
    mora_peripheral_sim_id sim;
    if (MORA_CALL(ctx, "reading the SIM selection", mora_peripheral_get_sim, &sim))
        ctx.out.number("sim", sim);
    mora_peripheral_rearview_id rearview;
    if (MORA_CALL(ctx, "reading the rear-view source", mora_peripheral_get_rearview, &rearview))
        ctx.out.number("rearview", rearview);
    SHOW_FLAG(ctx, "auto_rearview", mora_peripheral_get_auto_rearview_status, "reading the automatic rear view");
    SHOW_FLAG(ctx, "wwan_wakeup", mora_peripheral_get_wwan_wakeup_status, "reading the WWAN wake-up");
}

int cmd_peripheral(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "status") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (ctx.open())
            show_peripherals(ctx);
        return kExitOk;
    }
    if (action == "on" || action == "off" || action == "sim" || action == "rearview") {
        unsigned long n;
        unsigned long top = action == "on" || action == "off" ? 2 : 1;
        if (!expect_words(ctx, 2) || !moracli::parse_unsigned(ctx.word(1), 0, top, &n))
            return ctx.usage_error(action + " needs a number from 0 to " + std::to_string(top));
        if (!ctx.open())
            return kExitFailed;
        auto id = static_cast<mora_peripheral_power_id>(n);
        if (action == "on")
            MORA_CALL(ctx, "switching the peripheral on", mora_peripheral_power_on, id);
        else if (action == "off")
            MORA_CALL(ctx, "switching the peripheral off", mora_peripheral_power_off, id);
        else if (action == "sim")
            MORA_CALL(ctx, "selecting the SIM slot", mora_peripheral_set_sim, static_cast<mora_peripheral_sim_id>(n));
        else
            MORA_CALL(ctx, "selecting the rear-view source", mora_peripheral_set_rearview,
                      static_cast<mora_peripheral_rearview_id>(n));
        return kExitOk;
    }
    if (action == "auto-rearview" && expect_words(ctx, 2))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_peripheral_auto_rearview_enable,
                           mora_peripheral_auto_rearview_disable, "switching the automatic rear view");
    if (action == "wwan-wakeup" && expect_words(ctx, 2))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_peripheral_wwan_wakeup_enable,
                           mora_peripheral_wwan_wakeup_disable, "switching the WWAN wake-up");
    if (action == "reset-usb" && expect_words(ctx, 1)) {
        if (ctx.open())
            MORA_CALL(ctx, "resetting the USB subsystem", mora_peripheral_reset_usb);
        return kExitOk;
    }
    return unknown_action(ctx);
}

// ---- gsensor ----------------------------------------------------------------------

void show_thresholds(Context& ctx) {
    int value = 0;
    if (MORA_CALL(ctx, "reading the wake-up threshold", mora_gsensor_get_wakeup_threshold, &value))
        ctx.out.number("wakeup_threshold", value);
    if (MORA_CALL(ctx, "reading the alarm threshold", mora_gsensor_get_alarm_threshold, &value))
        ctx.out.number("alarm_threshold", value);
}

int gsensor_threshold(Context& ctx) {
    if (ctx.count() == 1) {
        if (ctx.open())
            show_thresholds(ctx);
        return kExitOk;
    }
    const std::string& which = ctx.word(1);
    unsigned long value;
    if (!expect_words(ctx, 3) || (which != "wakeup" && which != "alarm") ||
        !moracli::parse_unsigned(ctx.word(2), 0, 1000000, &value))
        return ctx.usage_error("threshold [wakeup|alarm MILLI-G]");
    if (!ctx.open())
        return kExitFailed;
    // The library checks the ranges (62 to 15999 and 2000 to 15000).
    bool done = which == "wakeup"
                    ? MORA_CALL(ctx, "setting the wake-up threshold", mora_gsensor_set_wakeup_threshold, int(value))
                    : MORA_CALL(ctx, "setting the alarm threshold", mora_gsensor_set_alarm_threshold, int(value));
    if (done)
        show_thresholds(ctx);
    return kExitOk;
}

int cmd_gsensor(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "read") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (!ctx.open())
            return kExitFailed;
        mora_gsensor_value_t v{};
        if (MORA_CALL(ctx, "reading the g-sensor", mora_gsensor_read, &v)) {
            ctx.out.number("x", v.x);
            ctx.out.number("y", v.y);
            ctx.out.number("z", v.z);
        }
        return kExitOk;
    }
    if (action == "threshold")
        return gsensor_threshold(ctx);
    if (action == "status" && expect_words(ctx, 1)) {
        if (!ctx.open())
            return kExitFailed;
        SHOW_FLAG(ctx, "on", mora_gsensor_get_status, "reading whether the g-sensor is on");
        mora_gsensor_res res;
        if (MORA_CALL(ctx, "reading the g-sensor resolution", mora_gsensor_get_resolution, &res))
            ctx.out.number("resolution", res);
        SHOW_FLAG(ctx, "wakeup", mora_gsensor_get_wakeup_status, "reading the g-sensor wake-up");
        show_thresholds(ctx);
        return kExitOk;
    }
    if ((action == "enable" || action == "disable") && expect_words(ctx, 1))
        return SWITCH_PAIR(ctx, action, mora_gsensor_enable, mora_gsensor_disable, "switching the g-sensor");
    if (action == "wakeup" && expect_words(ctx, 2))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_gsensor_wakeup_enable, mora_gsensor_wakeup_disable,
                           "switching the g-sensor wake-up");
    if (action == "resolution" && expect_words(ctx, 2)) {
        unsigned long code;
        if (!moracli::parse_unsigned(ctx.word(1), 0, 255, &code))
            return ctx.usage_error("the resolution is a code from 0 to 255");
        if (ctx.open())
            MORA_CALL(ctx, "setting the g-sensor resolution", mora_gsensor_set_resolution,
                      static_cast<mora_gsensor_res>(code));
        return kExitOk;
    }
    return unknown_action(ctx);
}

// ---- psensor ----------------------------------------------------------------------

int cmd_psensor(Context& ctx) {
    const std::string& action = ctx.word(0);
    if ((action == "enable" || action == "disable") && expect_words(ctx, 1))
        return SWITCH_PAIR(ctx, action, mora_psensor_enable, mora_psensor_disable, "switching the pressure sensor");
    if (!action.empty() && action != "read")
        return unknown_action(ctx);
    if (ctx.count() > 1)
        return ctx.usage_error("too many arguments");
    if (!ctx.open())
        return kExitFailed;
    SHOW_FLAG(ctx, "on", mora_psensor_get_status, "reading whether the pressure sensor is on");
    int pressure = 0;
    if (MORA_CALL(ctx, "reading the pressure", mora_psensor_get_pressure, &pressure))
        ctx.out.number("pressure", pressure);
    float celsius = 0;
    if (MORA_CALL(ctx, "reading the pressure sensor's temperature", mora_psensor_get_temperature, &celsius))
        ctx.out.real("temperature", celsius, 1);
    return kExitOk;
}

// ---- poe --------------------------------------------------------------------------

void show_port(Context& ctx, unsigned port) {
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

int cmd_poe(Context& ctx) {
    unsigned long port = 0;
    bool one = ctx.count() >= 1;
    bool reset = ctx.count() == 2 && ctx.word(1) == "reset";
    if (ctx.count() > 2 || (ctx.count() == 2 && !reset) ||
        (one && !moracli::parse_unsigned(ctx.word(0), 0, 3, &port)))
        return ctx.usage_error("expected a port from 0 to 3, optionally followed by reset");
    if (!ctx.open())
        return kExitFailed;
    if (reset) {
        MORA_CALL(ctx, "resetting the PoE port", mora_pse_reset, unsigned(port));
        return kExitOk;
    }
    // One record per port.
    for (unsigned p = one ? port : 0; p <= (one ? port : 3); ++p) {
        show_port(ctx, p);
        if (p < (one ? port : 3))
            ctx.out.print(ctx.json());
    }
    return kExitOk;
}

// ---- lvp --------------------------------------------------------------------------

void show_lvp(Context& ctx) {
    SHOW_FLAG(ctx, "preboot", mora_pm_lvp_preboot_get_status, "reading the pre-boot protection");
    SHOW_FLAG(ctx, "postboot", mora_pm_lvp_postboot_get_status, "reading the post-boot protection");
    float volts = 0;
    if (MORA_CALL(ctx, "reading the pre-boot threshold", mora_pm_get_lvp_preboot_threshold, &volts))
        ctx.out.real("preboot_threshold", volts, 2);
    if (MORA_CALL(ctx, "reading the post-boot threshold", mora_pm_get_lvp_postboot_threshold, &volts))
        ctx.out.real("postboot_threshold", volts, 2);
    float a = 0, b = 0, c = 0;
    if (MORA_CALL(ctx, "reading the threshold range", mora_pm_get_lvp_range, &a, &b, &c)) {
        ctx.out.real("range_a", a, 2);
        ctx.out.real("range_b", b, 2);
        ctx.out.real("range_c", c, 2);
    }
}

int cmd_lvp(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "status") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (ctx.open())
            show_lvp(ctx);
        return kExitOk;
    }
    if (action == "preboot" && expect_words(ctx, 2))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_lvp_preboot_enable, mora_pm_lvp_preboot_disable,
                           "switching the pre-boot protection");
    if (action == "postboot" && expect_words(ctx, 2))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_lvp_postboot_enable, mora_pm_lvp_postboot_disable,
                           "switching the post-boot protection");
    if (action == "preboot-threshold" || action == "postboot-threshold") {
        double volts;
        if (!expect_words(ctx, 2) || !moracli::parse_real(ctx.word(1), 0.0, 100.0, &volts))
            return ctx.usage_error(action + " needs a voltage");
        if (!ctx.open())
            return kExitFailed;
        if (action == "preboot-threshold")
            MORA_CALL(ctx, "setting the pre-boot threshold", mora_pm_set_lvp_preboot_threshold, float(volts));
        else
            MORA_CALL(ctx, "setting the post-boot threshold", mora_pm_set_lvp_postboot_threshold, float(volts));
        if (!ctx.failed)
            show_lvp(ctx);
        return kExitOk;
    }
    if (action == "reset" && expect_words(ctx, 1)) {
        if (ctx.open() && MORA_CALL(ctx, "restoring the default thresholds", mora_pm_reset_lvp_threshold))
            show_lvp(ctx);
        return kExitOk;
    }
    return unknown_action(ctx);
}

// ---- delay ------------------------------------------------------------------------

int cmd_delay(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (action.empty() || action == "status") {
        if (ctx.count() > 1)
            return ctx.usage_error("too many arguments");
        if (!ctx.open())
            return kExitFailed;
        SHOW_FLAG(ctx, "force_shutdown", mora_pm_get_force_shutdown_status, "reading the forced shutdown");
        unsigned delay = 0;
        if (MORA_CALL(ctx, "reading the forced-shutdown delay", mora_pm_get_force_shutdown_delay, &delay))
            ctx.out.number("shutdown_delay", delay);
        return kExitOk;
    }
    if (action == "force" && expect_words(ctx, 2))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_force_shutdown_enable, mora_pm_force_shutdown_disable,
                           "switching the forced shutdown");
    unsigned long value = 0, event = 0;
    if (action == "shutdown") {
        if (ctx.count() > 2 || (ctx.count() == 2 && !moracli::parse_unsigned(ctx.word(1), 0, 0xFFFF, &value)))
            return ctx.usage_error("shutdown [DELAY], a delay from 0 to 65535");
        if (!ctx.open())
            return kExitFailed;
        if (ctx.count() == 2 &&
            !MORA_CALL(ctx, "setting the forced-shutdown delay", mora_pm_set_force_shutdown_delay, unsigned(value)))
            return kExitOk;
        unsigned delay = 0;
        if (MORA_CALL(ctx, "reading the forced-shutdown delay", mora_pm_get_force_shutdown_delay, &delay))
            ctx.out.number("shutdown_delay", delay);
        return kExitOk;
    }
    if (action == "event") {
        if (ctx.count() < 2 || ctx.count() > 3 || !moracli::parse_unsigned(ctx.word(1), 0, 9, &event) ||
            (ctx.count() == 3 && !moracli::parse_unsigned(ctx.word(2), 0, 0xFFFF, &value)))
            return ctx.usage_error("event EVENT [DELAY], an event 0 to 9 and a delay from 0 to 65535");
        if (!ctx.open())
            return kExitFailed;
        auto e = static_cast<mora_pm_event>(event);
        if (ctx.count() == 3 && !MORA_CALL(ctx, "setting the event delay", mora_pm_set_event_delay, e, unsigned(value)))
            return kExitOk;
        unsigned delay = 0;
        if (MORA_CALL(ctx, "reading the event delay", mora_pm_get_event_delay, e, &delay)) {
            ctx.out.number("event", event);
            ctx.out.number("delay", delay);
        }
        return kExitOk;
    }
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
     "alarm notices on for its run and off again when it stops (SIGINT or SIGTERM, exit 0).",
     moractl::cmd_monitor},
};

}  // namespace

int main(int argc, char** argv) {
    return moracli::run_tool("moractl", "Platform controls of the box through its system controller.",
                             kSubcommands, sizeof kSubcommands / sizeof kSubcommands[0], argc, argv);
}
