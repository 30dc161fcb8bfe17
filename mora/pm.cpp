// SPDX-License-Identifier: MIT
// Power management: ignition, power-off alarm, shutdown masks, supply
// voltage, the alive and AT modes, event delays, the last wake-up source,
// the power mode and forced shutdown. (Low-voltage protection is lvp.cpp.)
#include "at_ops.h"
#include "voltage.h"

using namespace atops;

namespace {

constexpr FlagQuery kIgnitionStatus{{"%s\r", "IGNG", kRead}, 1, FlagRule::OnOff};
constexpr Command kIgnitionModeRead{"%s\r", "IGMG", kRead};
constexpr Command kIgnitionModeWrite{"%s%01d\r", "IGMS", kChange};
constexpr Command kPowerOffAlarm{"%s%01d\r", "MPAS", kChange};
constexpr FlagQuery kPowerOffAlarmStatus{{"%s\r", "MPAG", kRead}, 0, FlagRule::One};
constexpr FlagQuery kShutdownMask{{"%s\r", "SDMG", kRead}, 0, FlagRule::OneOrDash};
constexpr Command kShutdownMaskWrite{"%s%01d%01d\r", "SDMS", kChange};
constexpr HexQuery kVoltage{{"%s\r", "MCVG", kRead}, 4};
constexpr FlagQuery kAliveMode{{"%s\r", "MCAG", kRead}, 0, FlagRule::One};
constexpr FlagQuery kAtMode{{"%s\r", "MCAG", kRead}, 1, FlagRule::One};
constexpr PairedSetting kModes{"MCAG", "MCAS"};
constexpr HexQuery kEventDelay{{"%s%01d\r", "MCUG", kRead}, 4};
constexpr Command kEventDelayWrite{"%s%01d%04X\r", "MCUS", kChange};
constexpr HexQuery kWakeupSource{{"%s\r", "WKPG", kRead}, 2};
constexpr Command kPowerModeWrite{"%s%02X\r", "MCBS", kChange};
constexpr Command kForceShutdownOn{"%s1\r", "MSSS", kChange};
constexpr Command kForceShutdownOff{"%s0\r", "MSSS", kChange};
constexpr FlagQuery kForceShutdownStatus{{"%s\r", "MSSG", kRead}, 0, FlagRule::One};
constexpr HexQuery kForceShutdownDelay{{"%s\r", "MSDG", kRead}, 4};
constexpr Command kForceShutdownDelayWrite{"%s%04X\r", "MSDS", kChange};

// Delays travel as four hexadecimal digits: a longer value would change
// what the command says, so it is refused.
constexpr unsigned int kMaxDelay = 0xFFFF;
// Events travel as one decimal digit.
bool is_event(mora_pm_event event) { return unsigned(event) <= 9; }

// The controller's codes of the last wake-up source.
struct WakeupCode {
    unsigned int code;
    mora_pm_wakeup_type type;
};
// Two codes, 0x01 and 0x20, lead to the same type. The codes are all different, so the order of
// the entries doesn't affect the lookup in pm_get_last_wakeup_source.
constexpr WakeupCode kWakeupCodes[] = {
    {0x10, MORA_PM_WAKEUP_TYPE_0},  {0x01, MORA_PM_WAKEUP_TYPE_1},  {0x20, MORA_PM_WAKEUP_TYPE_1},
    {0x60, MORA_PM_WAKEUP_TYPE_2},  {0x50, MORA_PM_WAKEUP_TYPE_3},  {0x30, MORA_PM_WAKEUP_TYPE_6},
    {0x70, MORA_PM_WAKEUP_TYPE_9},  {0x02, MORA_PM_WAKEUP_TYPE_10}, {0x03, MORA_PM_WAKEUP_TYPE_11},
    {0x40, MORA_PM_WAKEUP_TYPE_12}, {0x71, MORA_PM_WAKEUP_TYPE_13},
};

}  // namespace

// ---- ignition ---------------------------------------------------------------

int MORASerialPortATCommander::pm_get_ignition_status(char* on) { return read_flag(*this, kIgnitionStatus, on); }

// The controller numbers the ignition modes 1 and 2; the interface 0 and 1.
int MORASerialPortATCommander::pm_get_ignition_mode(mora_ignition_mode* mode) {
    ATLine reply;
    if (int rc = query(*this, mode, reply, kIgnitionModeRead))
        return rc;
    // The reply is checked before the conversion below, because that treats everything except '2'
    // as mode 0; a reply starting with '0' would otherwise pass as a valid mode.
    if (reply[0] != '1' && reply[0] != '2')
        return MORA_ERR_INVALID_STATUS;
    *mode = reply[0] == '2' ? MORA_IGNITION_MODE_1 : MORA_IGNITION_MODE_0;
    return MORA_OK;
}

int MORASerialPortATCommander::pm_set_ignition_mode(mora_ignition_mode mode) {
    // The reverse of the mapping in pm_get_ignition_mode: MORA_IGNITION_MODE_1 goes out as IGMS2,
    // and other values as IGMS1.
    return order(*this, MORA_OK, kIgnitionModeWrite, mode == MORA_IGNITION_MODE_1 ? 2 : 1);
}

int MORASerialPortATCommander::pm_ignition_wakeup_enable(bool enable) {
    // Leaves out the timing argument that peripheral_wwan_wakeup_enable passes, so the default of
    // wake_enable applies.
    return wake_enable(*this, kWakeIgnition, enable);
}

int MORASerialPortATCommander::pm_get_ignition_wakeup_status(char* on) {
    return wake_status(*this, kWakeIgnition, on);
}

// ---- power-off alarm and shutdown masks -------------------------------------------

int MORASerialPortATCommander::pm_set_power_off_alarm(char on) {
    // A nonzero value of whatever size counts as on and is sent as 1, unlike the mode and mask
    // setters, which accept 0 and 1 alone.
    return order(*this, MORA_OK, kPowerOffAlarm, on ? 1 : 0);
}

int MORASerialPortATCommander::pm_get_power_off_alarm_status(char* on) {
    return read_flag(*this, kPowerOffAlarmStatus, on);
}

// The mask is checked before the pointer; its flag sits at its own position.
int MORASerialPortATCommander::pm_get_shutdown_mask(mora_pm_shutdown_mask mask, char* on) {
    // The unsigned cast turns a negative mask into a large number, so one comparison covers both
    // ends of the range.
    int rc = checks(*this, within(unsigned(mask) <= 1), need(on));
    return rc != MORA_OK ? rc : read_flag_at(*this, kShutdownMask, int(mask), on);
}

int MORASerialPortATCommander::pm_set_shutdown_mask(mora_pm_shutdown_mask mask, char on) {
    return order(*this, within(unsigned(mask) <= 1 && (on == 0 || on == 1)), kShutdownMaskWrite, int(mask),
                 int(on));
}

// ---- voltage, modes, delays -----------------------------------------------------------

int MORASerialPortATCommander::pm_get_voltage(float* volts) {
    // The scan format takes at most four hexadecimal digits, so the count handed to the conversion
    // lies between 0 and 65535. The volts also depend on voltage_scale, which is read here and not
    // set in this file.
    return read_hex(*this, kVoltage, volts, [&](unsigned int count) {
        *volts = volts_from_count(voltage_scale, count);
        return MORA_OK;
    });
}

int MORASerialPortATCommander::pm_get_alive_mode(char* on) { return read_flag(*this, kAliveMode, on); }
int MORASerialPortATCommander::pm_get_at_mode(char* on) { return read_flag(*this, kAtMode, on); }

int MORASerialPortATCommander::pm_set_alive_mode(char on) {
    // The value is checked before write_paired is called, so a bad one returns early. The 0 passed
    // on is the position of the alive flag in the MCAG reply.
    int rc = checks(*this, within(on == 0 || on == 1));
    return rc != MORA_OK ? rc : write_paired(*this, kModes, 0, on == 1);
}

int MORASerialPortATCommander::pm_set_at_mode(char on) {
    int rc = checks(*this, within(on == 0 || on == 1));
    // Position 1 selects the AT flag of the pair; passing 0 here would change the alive mode
    // instead.
    return rc != MORA_OK ? rc : write_paired(*this, kModes, 1, on == 1);
}

int MORASerialPortATCommander::pm_get_event_delay(mora_pm_event event, unsigned int* delay) {
    // The pointer check is listed before the event check, the opposite order to
    // pm_get_shutdown_mask. The event goes last in the call below, as the digit that kEventDelay's
    // format expects.
    int rc = checks(*this, need(delay), within(is_event(event)));
    return rc != MORA_OK ? rc : read_hex_checked(*this, kEventDelay, [&](unsigned int v) {
        *delay = v;
        return MORA_OK;
    }, int(event));
}

int MORASerialPortATCommander::pm_set_event_delay(mora_pm_event event, unsigned int delay) {
    // The width in %04X is a minimum, not a limit: 65536 would print as the five digits 10000. A
    // delay of 0 is accepted.
    return order(*this, within(is_event(event) && delay <= kMaxDelay), kEventDelayWrite, int(event), delay);
}

int MORASerialPortATCommander::pm_get_last_wakeup_source(mora_pm_wakeup_type* source) {
    return read_hex(*this, kWakeupSource, source, [&](unsigned int code) {
        // A linear search of the table: code 0x20 gives MORA_PM_WAKEUP_TYPE_1. A code without an
        // entry, such as 0x00, leaves the output unwritten by this lambda and ends in
        // MORA_ERR_INVALID_REPLY.
        for (const WakeupCode& w : kWakeupCodes)
            if (w.code == code) {
                *source = w.type;
                return MORA_OK;
            }
        return MORA_ERR_INVALID_REPLY;
    });
}

int MORASerialPortATCommander::pm_set_power_mode(char mode) {
    // Modes 1 to 3 are accepted, and mode 3 goes out as MCBS03; zero and negative values fail the
    // lower bound.
    int rc = order(*this, within(mode >= 1 && mode <= 3), kPowerModeWrite, int(mode));
    // The remembered mode changes only after the order has succeeded. pm_get_power_mode answers
    // from that copy, so without this step it would keep reporting the old mode.
    if (rc == MORA_OK)
        set_power_mode_of(*this, mode);
    return rc;
}

// The power mode read at init or last set; no exchange.
int MORASerialPortATCommander::pm_get_power_mode(char* mode) {
    int rc = checks(*this, need(mode));
    if (rc == MORA_OK)
        *mode = static_cast<char>(power_mode_of(*this));
    return rc;
}

// The controller reports no power status, in any state.
int MORASerialPortATCommander::pm_get_power_status(char*) { return MORA_ERR_NOT_SUPPORTED; }

// ---- forced shutdown ------------------------------------------------------------

int MORASerialPortATCommander::pm_force_shutdown_enable() { return order(*this, MORA_OK, kForceShutdownOn); }
int MORASerialPortATCommander::pm_force_shutdown_disable() { return order(*this, MORA_OK, kForceShutdownOff); }

int MORASerialPortATCommander::pm_get_force_shutdown_status(char* on) {
    return read_flag(*this, kForceShutdownStatus, on);
}

int MORASerialPortATCommander::pm_get_force_shutdown_delay(unsigned int* delay) {
    // The delay is handed over as the number read, without scaling, in the same unit that
    // pm_set_force_shutdown_delay sends.
    return read_hex(*this, kForceShutdownDelay, delay, [&](unsigned int v) {
        *delay = v;
        return MORA_OK;
    });
}

int MORASerialPortATCommander::pm_set_force_shutdown_delay(unsigned int delay) {
    // The full range 0 to 65535 fits the four digits: 60 goes out as MSDS003C and the maximum as
    // MSDSFFFF.
    return order(*this, within(delay <= kMaxDelay), kForceShutdownDelayWrite, delay);
}
