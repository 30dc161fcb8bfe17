// The port-I/O backend as seen without I/O privilege: it never sets the
// hardware up, so every hardware operation answers MORA_ERR_API_MODE and no
// port is touched.
#include "ioport_commander.h"

namespace {

constexpr char kPins = 4;

int count_pins(char* count) {
    if (!count)
        return MORA_ERR_INVALID_PARAMETER;
    *count = kPins;
    return MORA_OK;
}

}  // namespace

MORAIOPortCommander::MORAIOPortCommander() : impl(nullptr) {}

MORAIOPortCommander::~MORAIOPortCommander() = default;

int MORAIOPortCommander::init() { return MORA_ERR_OPEN_FAILED; }

int MORAIOPortCommander::deinit() { return MORA_ERR_API_MODE; }

int MORAIOPortCommander::dio_get_input_number(char* count) { return count_pins(count); }
int MORAIOPortCommander::dio_get_output_number(char* count) { return count_pins(count); }

int MORAIOPortCommander::dio_read_input(mora_dio_pin_id, char* level) {
    return level ? MORA_ERR_API_MODE : MORA_ERR_INVALID_PARAMETER;
}
int MORAIOPortCommander::dio_write_output(mora_dio_pin_id, char) { return MORA_ERR_API_MODE; }
int MORAIOPortCommander::dio_read_output(mora_dio_pin_id, char* level) {
    return level ? MORA_ERR_API_MODE : MORA_ERR_INVALID_PARAMETER;
}
int MORAIOPortCommander::peripheral_get_voice_input(int*) { return MORA_ERR_API_MODE; }
int MORAIOPortCommander::peripheral_set_voice_input(int) { return MORA_ERR_API_MODE; }
int MORAIOPortCommander::sensor_sensor_read_system_temperature1(char* celsius) {
    return celsius ? MORA_ERR_API_MODE : MORA_ERR_INVALID_PARAMETER;
}
int MORAIOPortCommander::sensor_sensor_read_system_temperature2(char* celsius) {
    return celsius ? MORA_ERR_API_MODE : MORA_ERR_INVALID_PARAMETER;
}
int MORAIOPortCommander::sensor_read_cpu_temperature(char* celsius) {
    return celsius ? MORA_ERR_API_MODE : MORA_ERR_INVALID_PARAMETER;
}

int MORAIOPortCommander::smbus_read_byte(unsigned char, unsigned char, unsigned char*) { return MORA_ERR_API_MODE; }
int MORAIOPortCommander::smbus_write_byte(unsigned char, unsigned char, unsigned char) { return MORA_ERR_API_MODE; }
int MORAIOPortCommander::smbus_i2c_read_block(unsigned char, unsigned char, unsigned char*) { return MORA_ERR_API_MODE; }
int MORAIOPortCommander::smbus_i2C_write_block(unsigned char, unsigned char, unsigned char*) { return MORA_ERR_API_MODE; }
