// SPDX-License-Identifier: MIT
// The direct hardware backend's commander: argument checks in front of the
// register-level implementation, and the SMBus transactions built from its
// register steps.
#include "ioport_commander.h"

#include <new>

#include "ioport_impl.h"
#include "smbus_registers.h"

namespace {

constexpr char kDioPins = 4;

}  // namespace

MORAIOPortCommander::MORAIOPortCommander() : impl(nullptr)
{
}

MORAIOPortCommander::~MORAIOPortCommander()
{
    if (impl != nullptr)
        deinit();
}

int MORAIOPortCommander::init()
{
    if (impl != nullptr)
        return MORA_ERR_OPEN_FAILED;
    impl = new (std::nothrow) IOPortImpl;
    if (impl == nullptr)
        return MORA_ERR_OPEN_FAILED;
    return impl->init();
}

int MORAIOPortCommander::deinit()
{
    if (impl == nullptr)
        return MORA_ERR_API_MODE;
    impl->deinit();
    delete impl;
    impl = nullptr;
    return MORA_OK;
}

namespace {

// The start of every SMBus transaction: the backend must be set up (no port
// is touched before) and the caller's pointer present; then the device
// address and the command byte go to their host registers. The host, or
// null with *rc set.
IOPortImpl* address_device(IOPortImpl* impl, const void* pointer, unsigned char address, uint8_t command_register,
                           unsigned char command, int* rc)
{
    if (impl == nullptr || !impl->ready()) {
        *rc = MORA_ERR_API_MODE;
        return nullptr;
    }
    if (pointer == nullptr) {
        *rc = MORA_ERR_INVALID_PARAMETER;
        return nullptr;
    }
    impl->smbus_write_byte(smbus::kAddress, address);
    impl->smbus_write_byte(command_register, command);
    return impl;
}

}  // namespace

int MORAIOPortCommander::dio_get_input_number(char* count)
{
    if (count == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    *count = kDioPins;
    return MORA_OK;
}

int MORAIOPortCommander::dio_get_output_number(char* count)
{
    return dio_get_input_number(count);
}

// The hardware operations answer MORA_ERR_API_MODE while the backend is not
// initialised (no I/O privilege): the implementation checks its own flag, the
// commander covers an implementation that could not even be created.
int MORAIOPortCommander::dio_read_input(mora_dio_pin_id pin, char* level)
{
    if (level == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    return impl ? impl->dio_read_input(pin, level) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::dio_write_output(mora_dio_pin_id pin, char level)
{
    return impl ? impl->dio_write_output(pin, level) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::dio_read_output(mora_dio_pin_id pin, char* level)
{
    if (level == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    return impl ? impl->dio_read_output(pin, level) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::peripheral_get_voice_input(int* input)
{
    return impl ? impl->peripheral_get_voice_input(input) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::peripheral_set_voice_input(int input)
{
    return impl ? impl->peripheral_set_voice_input(input) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::sensor_sensor_read_system_temperature1(char* temperature)
{
    if (temperature == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    return impl ? impl->sensor_sensor_read_system_temperature1(temperature) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::sensor_sensor_read_system_temperature2(char* temperature)
{
    if (temperature == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    return impl ? impl->sensor_sensor_read_system_temperature2(temperature) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::sensor_read_cpu_temperature(char* temperature)
{
    if (temperature == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    return impl ? impl->sensor_read_cpu_temperature(temperature) : MORA_ERR_API_MODE;
}

int MORAIOPortCommander::smbus_read_byte(unsigned char address, unsigned char command, unsigned char* value)
{
    int rc;
    IOPortImpl* host = address_device(impl, value, address, smbus::kCommand, command, &rc);
    if (host == nullptr)
        return rc;
    rc = host->smbus_transaction(smbus::kByteData);
    if (rc == MORA_OK)
        host->smbus_read_byte(smbus::kData0, value);
    return rc;
}

int MORAIOPortCommander::smbus_write_byte(unsigned char address, unsigned char command, unsigned char value)
{
    int rc;
    IOPortImpl* host = address_device(impl, &value, address, smbus::kCommand, command, &rc);
    if (host == nullptr)
        return rc;
    host->smbus_write_byte(smbus::kData0, value);
    return host->smbus_transaction(smbus::kByteData);
}

// An I2C block read sends its command byte from host data 1.
int MORAIOPortCommander::smbus_i2c_read_block(unsigned char address, unsigned char command, unsigned char* buffer)
{
    int rc;
    IOPortImpl* host = address_device(impl, buffer, address, smbus::kData1, command, &rc);
    return host ? host->smbus_block_transaction(smbus::kI2cBlockRead, true, buffer) : rc;
}

int MORAIOPortCommander::smbus_i2C_write_block(unsigned char address, unsigned char command, unsigned char* buffer)
{
    int rc;
    IOPortImpl* host = address_device(impl, buffer, address, smbus::kCommand, command, &rc);
    return host ? host->smbus_block_transaction(smbus::kI2cBlockRead, false, buffer) : rc;
}
