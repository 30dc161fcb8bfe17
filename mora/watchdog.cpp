// SPDX-License-Identifier: MIT
// The controller's hardware watchdog: on, off, trigger, its period and its
// current time, in the controller's unit.
#include "at_ops.h"

using namespace atops;

namespace {

constexpr Command kEnable{"%s\r", "WDTE", kRead};
constexpr Command kDisable{"%s\r", "WDTD", kRead};
constexpr Command kTrigger{"%s\r", "WDTR", kRead};
constexpr HexQuery kPeriod{{"%s\r", "WDTG", kRead}, 4};
constexpr HexQuery kCurrent{{"%s\r", "WDCG", kRead}, 4};
constexpr Command kPeriodWrite{"%s%04X\r", "WDTS", kChange};

int read_time(MORASerialPortATCommander& c, const HexQuery& q, unsigned short* value) {
    return read_hex(c, q, value, [&](unsigned int v) {
        *value = static_cast<unsigned short>(v);
        return MORA_OK;
    });
}

}  // namespace

int MORASerialPortATCommander::watchdog_enable(bool enable) {
    return order(*this, MORA_OK, enable ? kEnable : kDisable);
}
int MORASerialPortATCommander::watchdog_trigger() { return order(*this, MORA_OK, kTrigger); }
int MORASerialPortATCommander::watchdog_get_time(unsigned short* period) { return read_time(*this, kPeriod, period); }
int MORASerialPortATCommander::watchdog_get_current_time(unsigned short* remaining) {
    return read_time(*this, kCurrent, remaining);
}
// A period of 0 would never let the watchdog run.
int MORASerialPortATCommander::watchdog_set_time(unsigned short period) {
    return order(*this, within(period != 0), kPeriodWrite, unsigned(period));
}
