// SPDX-License-Identifier: MIT
// Peripheral control: power of the switchable peripherals, SIM slot and
// rear-view selection, the WWAN modem as a wake-up source, USB reset.
//
// "MCG" answers the peripheral table, one character per switch position:
// '1' on, '0' off, '-' absent on this board. Positions 0 to 2 are the
// switchable peripherals, 7 and 8 the SIM slots (the selected one is on).
// "MCS" switches one position: MCS01 switches position 0 on.
#include "at_ops.h"

using namespace atops;

namespace {

constexpr Command kTable{"%s\r", "MCG", kRead};
constexpr Command kSwitchPower{"%s%01d%01d\r", "MCS", {120, 200}};
constexpr Command kSwitchSim{"%s%01d%01d\r", "MCS", kChange};
constexpr FlagQuery kPowerStatus{kTable, 0, FlagRule::ZeroOne};
constexpr FlagQuery kRearview{{"%s\r", "RRVG", kRead}, 0, FlagRule::NotZero};
constexpr Command kRearviewWrite{"%s%1d\r", "RRVS", {120, 200}};
constexpr Command kAutoRearviewWrite{"%s%1d\r", "RADS", kChange};
constexpr FlagQuery kAutoRearviewStatus{{"%s\r", "RADG", kRead}, 0, FlagRule::NotZero};
constexpr Command kResetUsb{"%s\r", "USBR", {360, 150}};

constexpr int kSimPosition[] = {7, 8};  // by mora_peripheral_sim_id

bool is_power_id(mora_peripheral_power_id id) { return unsigned(id) <= 2; }

}  // namespace

// The type is checked only once the table has been read.
int MORASerialPortATCommander::peripheral_control_available(mora_peripheral_control_type type, char* available) {
    ATLine table;
    if (int rc = query(*this, available, table, kTable))
        return rc;
    const unsigned int t = unsigned(type);
    if (t > 5)
        return MORA_ERR_OUT_OF_RANGE;
    if (t <= 2)
        *available = table[t] != '-';
    else if (t == MORA_PERIPHERAL_CONTROL_SIM)
        *available = table[kSimPosition[0]] != '-' || table[kSimPosition[1]] != '-';
    else
        *available = 1;
    return MORA_OK;
}

int MORASerialPortATCommander::peripheral_power_on(mora_peripheral_power_id id, bool on) {
    return order(*this, within(is_power_id(id)), kSwitchPower, int(id), on ? 1 : 0);
}

// The id is checked only once the table has been read.
int MORASerialPortATCommander::peripheral_get_power_status(mora_peripheral_power_id id, char* on) {
    ATLine table;
    if (int rc = query(*this, on, table, kPowerStatus.command))
        return rc;
    if (!is_power_id(id))
        return MORA_ERR_OUT_OF_RANGE;
    return decode_flag(table, int(id), kPowerStatus.rule, on);
}

// The modem's wake-up is switched without a pause after the reply.
int MORASerialPortATCommander::peripheral_wwan_wakeup_enable(bool enable) {
    return wake_enable(*this, kWakeModem, enable, kRead);
}
int MORASerialPortATCommander::peripheral_get_wwan_wakeup_status(char* on) {
    return wake_status(*this, kWakeModem, on);
}

// Slot 0 when its position is on; slot 1 otherwise, an absent one included.
int MORASerialPortATCommander::peripheral_get_sim(mora_peripheral_sim_id* sim) {
    ATLine table;
    if (int rc = query(*this, sim, table, kTable))
        return rc;
    *sim = table[kSimPosition[0]] == '1' ? MORA_PERIPHERAL_SIM_0 : MORA_PERIPHERAL_SIM_1;
    return MORA_OK;
}

// Selecting a slot switches its position on.
int MORASerialPortATCommander::peripheral_set_sim(mora_peripheral_sim_id sim) {
    const unsigned int s = unsigned(sim);
    return order(*this, within(s <= 1), kSwitchSim, s <= 1 ? kSimPosition[s] : 0, 1);
}

int MORASerialPortATCommander::peripheral_get_rearview(mora_peripheral_rearview_id* source) {
    char one = 0;
    int rc = checks(*this, need(source));
    if (rc != MORA_OK || (rc = read_flag(*this, kRearview, &one)) != MORA_OK)
        return rc;
    *source = one ? MORA_PERIPHERAL_REARVIEW_1 : MORA_PERIPHERAL_REARVIEW_0;
    return MORA_OK;
}

// A negative source is out of range as well as one above 1.
int MORASerialPortATCommander::peripheral_set_rearview(mora_peripheral_rearview_id source) {
    return order(*this, within(unsigned(source) <= 1), kRearviewWrite, source == MORA_PERIPHERAL_REARVIEW_0 ? 0 : 1);
}

int MORASerialPortATCommander::peripheral_auto_rearview_enable() { return order(*this, MORA_OK, kAutoRearviewWrite, 1); }
int MORASerialPortATCommander::peripheral_auto_rearview_disable() { return order(*this, MORA_OK, kAutoRearviewWrite, 0); }
int MORASerialPortATCommander::peripheral_get_auto_rearview_status(char* on) {
    return read_flag(*this, kAutoRearviewStatus, on);
}

int MORASerialPortATCommander::peripheral_reset_usb() { return order(*this, MORA_OK, kResetUsb); }
