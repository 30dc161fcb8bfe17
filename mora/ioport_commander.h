// SPDX-License-Identifier: MIT
// MORAIOPortCommander: the board functions served by direct port I/O from
// the host processor (digital I/O and the voice-input selector on the Super
// I/O chip, board and processor temperatures, the SMBus host controller).
// Callers hold the process-wide I/O lock around every hardware operation.
#ifndef MORA_IOPORT_COMMANDER_H
#define MORA_IOPORT_COMMANDER_H

#include "mora.h"

class IOPortImpl;

class MORAIOPortCommander {
public:
    MORAIOPortCommander();
    ~MORAIOPortCommander();
    MORAIOPortCommander(const MORAIOPortCommander&) = delete;
    MORAIOPortCommander& operator=(const MORAIOPortCommander&) = delete;

    // Sets the hardware up: MORA_OK, or MORA_ERR_OPEN_FAILED (no I/O
    // privilege; already set up). After a failure every hardware operation
    // answers MORA_ERR_API_MODE.
    int init();
    // MORA_OK; MORA_ERR_API_MODE when never set up.
    int deinit();

    // 4 each, without touching the hardware.
    int dio_get_input_number(char* count);
    int dio_get_output_number(char* count);
    int dio_read_input(mora_dio_pin_id pin, char* level);
    int dio_write_output(mora_dio_pin_id pin, char level);
    int dio_read_output(mora_dio_pin_id pin, char* level);
    int peripheral_get_voice_input(int* input);
    int peripheral_set_voice_input(int input);
    // Degrees Celsius as signed 8-bit values.
    int sensor_sensor_read_system_temperature1(char* celsius);
    int sensor_sensor_read_system_temperature2(char* celsius);
    int sensor_read_cpu_temperature(char* celsius);

    // SMBus: address is the 8-bit device address with the read bit, command
    // the command byte; a block buffer is the count byte then the data.
    int smbus_read_byte(unsigned char address, unsigned char command, unsigned char* value);
    int smbus_write_byte(unsigned char address, unsigned char command, unsigned char value);
    int smbus_i2c_read_block(unsigned char address, unsigned char command, unsigned char* buffer);
    int smbus_i2C_write_block(unsigned char address, unsigned char command, unsigned char* buffer);

    IOPortImpl* impl;
};

#endif
