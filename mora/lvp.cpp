// SPDX-License-Identifier: MIT
// Low-voltage protection: the thresholds before and after boot, their
// range, the defaults, the two enables. Every command carries the power
// mode, whose thresholds it concerns.
#include "at_ops.h"
#include "voltage.h"

using namespace atops;

namespace {

constexpr Command kRange{"%s%01d\r", "MCPR", kRead};
constexpr HexQuery kThreshold{{"%s%01d%01d\r", "MCPG", kRead}, 4};
constexpr Command kThresholdWrite{"%s%01d%01d%04X\r", "MCPS", kChange};
constexpr Command kResetThresholds{"%s%1d\r", "MCPD", {120, 150}};
constexpr FlagQuery kPrebootStatus{{"%s\r", "MCCG", kRead}, 0, FlagRule::One};
constexpr FlagQuery kPostbootStatus{{"%s\r", "MCCG", kRead}, 1, FlagRule::One};
constexpr PairedSetting kEnables{"MCCG", "MCCS"};

// Which threshold: the second digit of "MCPG" and "MCPS", the position in
// "MCCG".
constexpr int kPreboot = 0;
constexpr int kPostboot = 1;

}  // namespace

int MORASerialPortATCommander::pm_get_lvp_range(float* a, float* b, float* c) {
    int rc = checks(*this, need(a), need(b), need(c));
    ATLine reply;
    if (rc != MORA_OK || (rc = request(*this, reply, kRange, power_mode_of(*this))) != MORA_OK)
        return rc;
    unsigned int v[3];
    if (!hex_fields(reply, 4, v, 3))
        return MORA_ERR_INVALID_REPLY;
    // The controller's order is a, c, b.
    *a = volts_from_count(voltage_scale, v[0]);
    *c = volts_from_count(voltage_scale, v[1]);
    *b = volts_from_count(voltage_scale, v[2]);
    return MORA_OK;
}

namespace {

int read_threshold(MORASerialPortATCommander& c, int which, float* volts) {
    // Mode and which fill the two digits after "MCPG": mode 1 with kPostboot asks "MCPG11".
    return read_hex(c, kThreshold, volts, [&](unsigned int count) {
        *volts = volts_from_count(c.voltage_scale, count);
        return MORA_OK;
    }, power_mode_of(c), which);
}

int write_threshold(MORASerialPortATCommander& c, int which, float volts) {
    unsigned int count = 0;
    // Converted in a statement of its own because the order in which arguments are evaluated is
    // unspecified: inside the call below, count could be read before it was filled.
    const bool fits = count_from_volts(c.voltage_scale, volts, &count);
    return order(c, within(fits), kThresholdWrite, power_mode_of(c), which, count);
}

}  // namespace

int MORASerialPortATCommander::pm_get_lvp_preboot_threshold(float* volts) {
    return read_threshold(*this, kPreboot, volts);
}
int MORASerialPortATCommander::pm_get_lvp_postboot_threshold(float* volts) {
    return read_threshold(*this, kPostboot, volts);
}
int MORASerialPortATCommander::pm_set_lvp_preboot_threshold(float volts) {
    return write_threshold(*this, kPreboot, volts);
}
int MORASerialPortATCommander::pm_set_lvp_postboot_threshold(float volts) {
    return write_threshold(*this, kPostboot, volts);
}

int MORASerialPortATCommander::pm_reset_lvp_threshold() {
    return order(*this, MORA_OK, kResetThresholds, power_mode_of(*this));
}

int MORASerialPortATCommander::pm_lvp_preboot_enable(bool enable) {
    int rc = checks(*this);
    return rc != MORA_OK ? rc : write_paired(*this, kEnables, kPreboot, enable);
}
int MORASerialPortATCommander::pm_lvp_postboot_enable(bool enable) {
    int rc = checks(*this);
    return rc != MORA_OK ? rc : write_paired(*this, kEnables, kPostboot, enable);
}
int MORASerialPortATCommander::pm_lvp_preboot_get_status(char* on) { return read_flag(*this, kPrebootStatus, on); }
int MORASerialPortATCommander::pm_lvp_postboot_get_status(char* on) { return read_flag(*this, kPostbootStatus, on); }
