// SPDX-License-Identifier: MIT
// The pressure sensor: presence, on and off, pressure and temperature.
//
// Pressure: a 32-bit two's-complement reading of 1/4096 units, truncated
// toward zero. Temperature: a 16-bit two's-complement reading; reading / 480
// (integer division) + 42.5 degrees.
#include "at_ops.h"

using namespace atops;

namespace {

constexpr Command kOn{"%s\r", "PSO", kRead};
constexpr Command kOff{"%s\r", "PSF", kRead};
constexpr FlagQuery kStatus{{"%s\r", "PSG", kRead}, 1, FlagRule::OnOff};
// Without a port digit "PSPG" asks the pressure sensor, with one a PoE port.
constexpr Command kPressure{"%s\r", "PSPG", kRead};
constexpr Command kTemperature{"%s\r", "PSTG", kRead};

// A reading: the checks, the exchange, the 'I' mark (no valid reading), and
// the hexadecimal field behind the reply's leading mark.
int reading(MORASerialPortATCommander& c, const void* output, const Command& cmd, int digits,
            unsigned int* raw) {
    ATLine reply;
    int rc = query(c, output, reply, cmd);
    if (rc != MORA_OK)
        return rc;
    if (reply[0] == 'I')
        return MORA_ERR_PSENSOR_INVALID_DATA;
    return reply[0] != '\0' && hex_fields(reply + 1, digits, raw) ? MORA_OK : MORA_ERR_INVALID_REPLY;
}

}  // namespace

// Asking switches the sensor on when it is there. A controller that cannot
// take the command in (it answers ERR-C01 twice) has no such sensor.
int MORASerialPortATCommander::psensor_available(char* present) {
    int rc = checks(*this, need(present));
    ATLine reply;
    if (rc != MORA_OK)
        return rc;
    rc = request(*this, reply, kOn);
    *present = rc == MORA_OK;
    return rc == MORA_ERR_PSENSOR_ABSENT || rc == MORA_ERR_COMMAND_ERROR ? MORA_OK : rc;
}

int MORASerialPortATCommander::psensor_enable(bool enable) { return order(*this, MORA_OK, enable ? kOn : kOff); }

int MORASerialPortATCommander::psensor_get_status(char* on) { return read_flag(*this, kStatus, on); }

int MORASerialPortATCommander::psensor_get_pressure(int* pressure) {
    unsigned int raw;
    if (int rc = reading(*this, pressure, kPressure, 8, &raw))
        return rc;
    *pressure = int32_t(raw) / 4096;
    return MORA_OK;
}

int MORASerialPortATCommander::psensor_get_temperature(float* celsius) {
    unsigned int raw;
    if (int rc = reading(*this, celsius, kTemperature, 4, &raw))
        return rc;
    *celsius = float(int16_t(raw) / 480) + 42.5f;
    return MORA_OK;
}
