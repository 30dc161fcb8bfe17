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

// The reading's exchange and its 'I' mark (no valid reading), after the
// caller's checks.
int reading(MORASerialPortATCommander& c, const Command& cmd, ATLine& reply) {
    int rc = request(c, reply, cmd);
    if (rc != MORA_OK)
        return rc;
    return reply[0] == 'I' ? MORA_ERR_PSENSOR_INVALID_DATA : MORA_OK;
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
    int rc = checks(*this, need(pressure));
    ATLine reply;
    if (rc != MORA_OK || (rc = reading(*this, kPressure, reply)) != MORA_OK)
        return rc;
    char mark;
    unsigned int raw;
    if (std::sscanf(reply, "%c%8X", &mark, &raw) != 2)
        return MORA_ERR_INVALID_REPLY;
    *pressure = int32_t(raw) / 4096;
    return MORA_OK;
}

int MORASerialPortATCommander::psensor_get_temperature(float* celsius) {
    int rc = checks(*this, need(celsius));
    ATLine reply;
    if (rc != MORA_OK || (rc = reading(*this, kTemperature, reply)) != MORA_OK)
        return rc;
    char mark;
    unsigned short raw;
    if (std::sscanf(reply, "%c%4hX", &mark, &raw) != 2)
        return MORA_ERR_INVALID_REPLY;
    *celsius = float(int16_t(raw) / 480) + 42.5f;
    return MORA_OK;
}
