// MORAIOPortCommander: the direct hardware backend behind the digital I/O,
// voice-input, temperature and storage functions. It owns the register-level
// implementation and checks what the callers pass before the hardware sees
// it. Callers hold the process-wide I/O lock around every call.
#ifndef MORA_IOPORT_COMMANDER_H
#define MORA_IOPORT_COMMANDER_H

#include <cstdint>

#include "mora.h"

class IOPortImpl;

class MORAIOPortCommander {
public:
    MORAIOPortCommander() = default;
    ~MORAIOPortCommander();
    MORAIOPortCommander(const MORAIOPortCommander&) = delete;
    MORAIOPortCommander& operator=(const MORAIOPortCommander&) = delete;

    int init();
    int deinit();

    int dio_get_input_number(char* count);
    int dio_get_output_number(char* count);
    int dio_read_input(mora_dio_pin_id pin, char* level);
    int dio_write_output(mora_dio_pin_id pin, char level);
    int dio_read_output(mora_dio_pin_id pin, char* level);
    int peripheral_get_voice_input(int* value);
    int peripheral_set_voice_input(int value);
    int sensor_sensor_read_system_temperature1(char* temperature);
    int sensor_sensor_read_system_temperature2(char* temperature);
    int sensor_read_cpu_temperature(char* temperature);

    // SMBus transactions; address is the 8-bit device address with the read
    // bit, command the byte sent after it. Block buffers hold the count in
    // byte 0 and the data after it.
    int smbus_read_byte(uint8_t address, uint8_t command, uint8_t* value);
    int smbus_write_byte(uint8_t address, uint8_t command, uint8_t value);
    int smbus_i2c_read_block(uint8_t address, uint8_t command, uint8_t* buffer);
    int smbus_i2C_write_block(uint8_t address, uint8_t command, uint8_t* buffer);

    IOPortImpl* impl = nullptr;

private:
    // The implementation once its initialisation succeeded, else null.
    IOPortImpl* ready() const;
};

#endif
