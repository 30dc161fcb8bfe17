// SPDX-License-Identifier: MIT
// moractl's device families: the peripherals (power, SIM slot, rear view,
// WWAN wake-up, USB), the motion and pressure sensors and the PoE ports.
#include <cstdio>
#include <string>

#include "moractl.h"

namespace moractl {

// ---- peripheral -------------------------------------------------------------------

namespace {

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

// on/off ID, sim N, rearview N.
void set_peripheral(Context& ctx, const std::string& action, unsigned long n) {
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

}  // namespace

int cmd_peripheral(Context& ctx) {
    const std::string& action = ctx.word(0);
    if (is_default(ctx, "status"))
        return show(ctx, show_peripherals);
    if (action == "on" || action == "off" || action == "sim" || action == "rearview") {
        unsigned long n = 0;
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
    if (alone(ctx, "reset-usb"))
        return in_session(ctx, true, "",
                          [&] { MORA_CALL(ctx, "resetting the USB subsystem", mora_peripheral_reset_usb); });
    return unknown_action(ctx);
}

// ---- the sensors' readings ----------------------------------------------------------

namespace {

// A sensor that is switched off has no reading: the controller answers
// "invalid data". After that failure the user is told that the sensor is
// off and how to switch it on.
struct Sensor {
    const char* name;        // as the messages call it
    const char* subcommand;  // moractl's subcommand that switches it
    int no_reading;          // the library's "invalid data" status
    int (*get_status)(char*);
};

const Sensor kGsensor{"g-sensor", "gsensor", MORA_ERR_GSENSOR_INVALID_DATA, mora_gsensor_get_status};
const Sensor kPsensor{"pressure sensor", "psensor", MORA_ERR_PSENSOR_INVALID_DATA, mora_psensor_get_status};

// ctx.call() for one of the sensor's readings; *told becomes true once the
// user has been told the sensor is off, which is said once per run.
bool reading(Context& ctx, const Sensor& sensor, const char* function, int rc, const char* what, bool* told) {
    if (ctx.call(function, rc, what))
        return true;
    char on = 1;
    if (rc == sensor.no_reading && !*told && sensor.get_status(&on) == MORA_OK && !on) {
        std::fprintf(ctx.err_file(), "%s %s: the %s is off; switch it on with `%s %s enable`\n", ctx.program(),
                     sensor.subcommand, sensor.name, ctx.program(), sensor.subcommand);
        *told = true;
    }
    return false;
}
#define SENSOR_READING(ctx, sensor, told, what, fn, ...) \
    ((ctx).permits(#fn) && reading(ctx, sensor, #fn, fn(__VA_ARGS__), what, told))

}  // namespace

// ---- gsensor ----------------------------------------------------------------------

namespace {

void show_thresholds(Context& ctx) {
    int value = 0;
    if (MORA_CALL(ctx, "reading the wake-up threshold", mora_gsensor_get_wakeup_threshold, &value))
        ctx.out.number("wakeup_threshold", value);
    if (MORA_CALL(ctx, "reading the alarm threshold", mora_gsensor_get_alarm_threshold, &value))
        ctx.out.number("alarm_threshold", value);
}

void show_reading(Context& ctx) {
    mora_gsensor_value_t v{};
    bool told = false;
    if (SENSOR_READING(ctx, kGsensor, &told, "reading the g-sensor", mora_gsensor_read, &v)) {
        ctx.out.number("x", v.x);
        ctx.out.number("y", v.y);
        ctx.out.number("z", v.z);
    }
}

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
    bool done = wakeup ? MORA_CALL(ctx, "setting the wake-up threshold", mora_gsensor_set_wakeup_threshold, value)
                       : MORA_CALL(ctx, "setting the alarm threshold", mora_gsensor_set_alarm_threshold, value);
    if (done)
        show_thresholds(ctx);
}

}  // namespace

int cmd_gsensor(Context& ctx) {
    if (is_default(ctx, "read"))
        return show(ctx, show_reading);
    if (alone(ctx, "status"))
        return show(ctx, show_gsensor);
    if (alone(ctx, "threshold"))
        return show(ctx, show_thresholds);
    if (ctx.word(0) == "threshold") {
        const std::string& which = ctx.word(1);
        unsigned long value = 0;
        return in_session(ctx,
                          ctx.count() == 3 && (which == "wakeup" || which == "alarm") &&
                              moracli::parse_unsigned(ctx.word(2), 0, 1000000, &value),
                          "threshold [wakeup|alarm MILLI-G]", [&] { set_threshold(ctx, which == "wakeup", int(value)); });
    }
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_gsensor_enable, mora_gsensor_disable, "switching the g-sensor");
    if (with_value(ctx, "wakeup"))
        return SWITCH_PAIR(ctx, ctx.word(1), mora_gsensor_wakeup_enable, mora_gsensor_wakeup_disable,
                           "switching the g-sensor wake-up");
    if (with_value(ctx, "resolution")) {
        unsigned long code = 0;
        return in_session(ctx, moracli::parse_unsigned(ctx.word(1), 0, 255, &code),
                          "the resolution is a code from 0 to 255", [&] {
                              MORA_CALL(ctx, "setting the g-sensor resolution", mora_gsensor_set_resolution,
                                        mora_gsensor_res(code));
                          });
    }
    return unknown_action(ctx);
}

// ---- psensor ----------------------------------------------------------------------

namespace {

void show_psensor(Context& ctx) {
    SHOW_FLAG(ctx, "on", mora_psensor_get_status, "reading whether the pressure sensor is on");
    bool told = false;
    int pressure = 0;
    if (SENSOR_READING(ctx, kPsensor, &told, "reading the pressure", mora_psensor_get_pressure, &pressure))
        ctx.out.number("pressure", pressure);
    float celsius = 0;
    if (SENSOR_READING(ctx, kPsensor, &told, "reading the pressure sensor's temperature",
                       mora_psensor_get_temperature, &celsius))
        ctx.out.real("temperature", celsius, 1);
}

}  // namespace

int cmd_psensor(Context& ctx) {
    if (is_default(ctx, "read"))
        return show(ctx, show_psensor);
    if (alone(ctx, "enable") || alone(ctx, "disable"))
        return SWITCH_PAIR(ctx, ctx.word(0), mora_psensor_enable, mora_psensor_disable,
                           "switching the pressure sensor");
    return unknown_action(ctx);
}

// ---- poe --------------------------------------------------------------------------

namespace {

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

// One record per port.
void show_ports(Context& ctx, unsigned first, unsigned last) {
    for (unsigned p = first; p <= last; ++p) {
        show_port(ctx, p);
        if (p < last)
            ctx.out.print(ctx.json());
    }
}

}  // namespace

int cmd_poe(Context& ctx) {
    unsigned long port = 0;
    const bool one = ctx.count() >= 1;
    const bool reset = ctx.count() == 2 && ctx.word(1) == "reset";
    const bool ok = (ctx.count() <= 1 || reset) && (!one || moracli::parse_unsigned(ctx.word(0), 0, 3, &port));
    return in_session(ctx, ok, "expected a port from 0 to 3, optionally followed by reset", [&] {
        if (reset)
            MORA_CALL(ctx, "resetting the PoE port", mora_pse_reset, unsigned(port));
        else
            show_ports(ctx, one ? unsigned(port) : 0, one ? unsigned(port) : 3);
    });
}

}  // namespace moractl
