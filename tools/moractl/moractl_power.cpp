// SPDX-License-Identifier: MIT
// moractl's power families: the power state and modes, the ignition, the
// low-voltage protection and the forced-shutdown and event delays.
#include <string>

#include "moractl.h"

namespace moractl {

// ---- power ------------------------------------------------------------------

namespace {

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

}  // namespace

int cmd_power(Context& ctx) {
    if (is_default(ctx, "status"))
        return show(ctx, show_power);
    if (with_value(ctx, "mode")) {
        unsigned long mode = 0;
        return in_session(ctx, moracli::parse_unsigned(ctx.word(1), 1, 3, &mode), "the power mode is 1, 2 or 3",
                          [&] { MORA_CALL(ctx, "setting the power mode", mora_pm_set_power_mode, char(mode)); });
    }
    bool on = false;
    if (with_value(ctx, "alive"))
        return in_session(ctx, moracli::parse_switch(ctx.word(1), &on), "alive takes on or off",
                          [&] { MORA_CALL(ctx, "setting the alive mode", mora_pm_set_alive_mode, on ? 1 : 0); });
    if (with_value(ctx, "at"))
        return in_session(ctx, moracli::parse_switch(ctx.word(1), &on), "at takes on or off",
                          [&] { MORA_CALL(ctx, "setting the AT mode", mora_pm_set_at_mode, on ? 1 : 0); });
    if (alone(ctx, "off"))
        return in_session(ctx, true, "", [&] { MORA_CALL(ctx, "switching the system off", mora_pm_power_off); });
    return unknown_action(ctx);
}

// ---- ignition ------------------------------------------------------------------

namespace {

void show_ignition(Context& ctx) {
    SHOW_FLAG(ctx, "ignition", mora_pm_get_ignition_status, "reading the ignition status");
    int mode = 0;
    if (moractl::ignition_mode(ctx, &mode))
        ctx.out.number("ignition_mode", mode);
    SHOW_FLAG(ctx, "wakeup", mora_pm_get_ignition_wakeup_status, "reading the ignition wake-up");
}

}  // namespace

int cmd_ignition(Context& ctx) {
    if (is_default(ctx, "status"))
        return show(ctx, show_ignition);
    if (with_value(ctx, "wakeup"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_ignition_wakeup_enable, mora_pm_ignition_wakeup_disable,
                           "switching the ignition wake-up");
    if (with_value(ctx, "mode")) {
        unsigned long mode = 0;
        return in_session(ctx, moracli::parse_unsigned(ctx.word(1), 1, 2, &mode), "the ignition mode is 1 or 2",
                          [&] { moractl::set_ignition_mode(ctx, int(mode)); });
    }
    return unknown_action(ctx);
}

// ---- lvp --------------------------------------------------------------------------

namespace {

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

}  // namespace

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
    if (action == "preboot-threshold" || action == "postboot-threshold") {
        double volts = 0;
        return in_session(ctx, ctx.count() == 2 && moracli::parse_real(ctx.word(1), 0.0, 100.0, &volts),
                          action + " needs a voltage", [&] {
                              bool done = action == "preboot-threshold"
                                              ? MORA_CALL(ctx, "setting the pre-boot threshold",
                                                          mora_pm_set_lvp_preboot_threshold, float(volts))
                                              : MORA_CALL(ctx, "setting the post-boot threshold",
                                                          mora_pm_set_lvp_postboot_threshold, float(volts));
                              if (done)
                                  show_lvp(ctx);
                          });
    }
    if (alone(ctx, "reset"))
        return in_session(ctx, true, "", [&] {
            if (MORA_CALL(ctx, "restoring the default thresholds", mora_pm_reset_lvp_threshold))
                show_lvp(ctx);
        });
    return unknown_action(ctx);
}

// ---- delay ------------------------------------------------------------------------

namespace {

void show_shutdown_delay(Context& ctx) {
    unsigned delay = 0;
    if (MORA_CALL(ctx, "reading the forced-shutdown delay", mora_pm_get_force_shutdown_delay, &delay))
        ctx.out.number("shutdown_delay", delay);
}

void show_delays(Context& ctx) {
    SHOW_FLAG(ctx, "force_shutdown", mora_pm_get_force_shutdown_status, "reading the forced shutdown");
    show_shutdown_delay(ctx);
}

void event_delay(Context& ctx, mora_pm_event event, bool set, unsigned value) {
    if (set && !MORA_CALL(ctx, "setting the event delay", mora_pm_set_event_delay, event, value))
        return;
    unsigned delay = 0;
    if (MORA_CALL(ctx, "reading the event delay", mora_pm_get_event_delay, event, &delay)) {
        ctx.out.number("event", event);
        ctx.out.number("delay", delay);
    }
}

}  // namespace

int cmd_delay(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (is_default(ctx, "status"))
        return show(ctx, show_delays);
    if (with_value(ctx, "force"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_pm_force_shutdown_enable, mora_pm_force_shutdown_disable,
                           "switching the forced shutdown");
    unsigned long value = 0, event = 0;
    const bool set = ctx.count() == (action == "event" ? 3 : 2);
    if (action == "shutdown")
        return in_session(ctx, ctx.count() <= 2 && (!set || moracli::parse_unsigned(ctx.word(1), 0, 0xFFFF, &value)),
                          "shutdown [DELAY], a delay from 0 to 65535", [&] {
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

}  // namespace moractl
