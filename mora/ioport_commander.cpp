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

// The implementation once its set-up succeeded, else null: the SMBus
// transactions touch no port before that.
IOPortImpl* ready(IOPortImpl* impl)
{
    return impl != nullptr && impl->initialized ? impl : nullptr;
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
    IOPortImpl* host = ready(impl);
    if (host == nullptr)
        return MORA_ERR_API_MODE;
    if (value == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    host->smbus_write_byte(smbus::kAddress, address);
    host->smbus_write_byte(smbus::kCommand, command);
    const int rc = host->smbus_transaction(smbus::kByteData);
    if (rc == MORA_OK)
        host->smbus_read_byte(smbus::kData0, value);
    return rc;
}

int MORAIOPortCommander::smbus_write_byte(unsigned char address, unsigned char command, unsigned char value)
{
    IOPortImpl* host = ready(impl);
    if (host == nullptr)
        return MORA_ERR_API_MODE;
    host->smbus_write_byte(smbus::kAddress, address);
    host->smbus_write_byte(smbus::kCommand, command);
    host->smbus_write_byte(smbus::kData0, value);
    return host->smbus_transaction(smbus::kByteData);
}

int MORAIOPortCommander::smbus_i2c_read_block(unsigned char address, unsigned char command, unsigned char* buffer)
{
    IOPortImpl* host = ready(impl);
    if (host == nullptr)
        return MORA_ERR_API_MODE;
    if (buffer == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    host->smbus_write_byte(smbus::kAddress, address);
    host->smbus_write_byte(smbus::kData1, command);
    return host->smbus_block_transaction(smbus::kI2cBlockRead, true, buffer);
}

int MORAIOPortCommander::smbus_i2C_write_block(unsigned char address, unsigned char command, unsigned char* buffer)
{
    IOPortImpl* host = ready(impl);
    if (host == nullptr)
        return MORA_ERR_API_MODE;
    if (buffer == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    host->smbus_write_byte(smbus::kAddress, address);
    host->smbus_write_byte(smbus::kCommand, command);
    return host->smbus_block_transaction(smbus::kI2cBlockRead, false, buffer);
}
