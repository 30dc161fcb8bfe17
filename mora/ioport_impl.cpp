// SPDX-License-Identifier: MIT
// Set-up of the board's direct-I/O hardware and its pin and temperature
// operations.
#include "ioport_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "port_io.h"

namespace {

// Super I/O configuration: index/data pair, unlock and lock keys.
constexpr uint16_t kConfigIndex = 0x4E;
constexpr uint16_t kConfigData = 0x4F;
constexpr uint8_t kUnlockKey = 0x87;
constexpr uint8_t kLockKey = 0xAA;
constexpr uint8_t kDeviceSelect = 0x07;
constexpr uint8_t kGpioDevice = 0x06;

// GPIO ports: 0xA02 carries the digital inputs (bits 0-3) and voice line B
// (bit 4); 0xA03 the digital outputs and voice line A (bit 7).
constexpr uint16_t kInputPort = 0xA02;
constexpr uint16_t kOutputPort = 0xA03;
constexpr uint8_t kInputBits[4] = {0x01, 0x02, 0x04, 0x08};
constexpr uint8_t kOutputBits[4] = {0x01, 0x02, 0x08, 0x10};
constexpr uint8_t kVoiceLineA = 0x80;  // in port 0xA03
constexpr uint8_t kVoiceLineB = 0x10;  // in port 0xA02

// Line levels (A, B) of each voice-input selection.
struct VoiceLines {
    bool a, b;
};
constexpr VoiceLines kVoiceLines[3] = {{true, false}, {false, true}, {false, false}};

// Hardware monitor index/data pair and its temperature registers.
constexpr uint16_t kMonitorIndex = 0xA25;
constexpr uint16_t kMonitorData = 0xA26;
constexpr uint8_t kBoardTemperature1 = 0x72;
constexpr uint8_t kBoardTemperature2 = 0x74;

// Processor thermal status MSR: the readout counts degrees below the limit.
const char kMsrDevice[] = "/dev/cpu/0/msr";
constexpr off_t kThermalStatusMsr = 0x19C;
constexpr int kThermalLimit = 110;

// PCI configuration mechanism; the SMBus controller is bus 0, device 31,
// function 3.
constexpr uint16_t kPciAddress = 0xCF8;
constexpr uint16_t kPciData = 0xCFC;
constexpr uint32_t kSmbusFunction = 0x8000FB00u;
constexpr uint8_t kSmbusIoBase = 0x20;

uint32_t pci_address(uint8_t reg)
{
    return kSmbusFunction | (reg & 0xFC);
}

bool valid_pin(mora_dio_pin_id pin)
{
    return pin >= 0 && pin <= 3;
}

// Numbers the set-ups of the process; 0 is none.
std::atomic<unsigned int> g_setups{0};
// The set-up the calling thread raised its I/O privilege level for.
thread_local unsigned int t_raised_for = 0;

bool raise_privilege()
{
    return portio::iopl(3) == 0;
}

}  // namespace

IOPortImpl::~IOPortImpl()
{
    deinit();
}

int IOPortImpl::init()
{
    if (!raise_privilege())
        return MORA_ERR_OPEN_FAILED;
    generation = ++g_setups;
    t_raised_for = generation;

    // Make the pins of the digital outputs and voice line A (port 0xA03 bits
    // 0, 1, 3, 4, 7) and of voice line B (port 0xA02 bit 4) general-purpose
    // I/O with the configuration their use needs.
    uint8_t v;
    enter_superIO_config();
    write_superIO_config(kDeviceSelect, kGpioDevice);
    for (uint8_t reg : {uint8_t(0x80), uint8_t(0x83)}) {
        read_superIO_config(reg, &v);
        if ((v & 0x1B) != 0x1B)
            write_superIO_config(reg, v | 0x1B);
    }
    read_superIO_config(0x80, &v);
    write_superIO_config(0x80, v | 0x80);
    read_superIO_config(0x83, &v);
    write_superIO_config(0x83, v & 0x7F);
    read_superIO_config(0x88, &v);
    write_superIO_config(0x88, v | 0x10);
    read_superIO_config(0x8B, &v);
    write_superIO_config(0x8B, v & 0xEF);
    leave_superIO_config();

    // The I/O base register reads with bit 0 set for an I/O range.
    uint32_t base;
    pci_read_smbus_config_dword(kSmbusIoBase, &base);
    smbus_base = base ^ 0x01;

    // Without the MSR device only the processor temperature is unavailable.
    msr_fd = ::open(kMsrDevice, O_RDONLY | O_CLOEXEC);
    initialized = true;
    return MORA_OK;
}

int IOPortImpl::deinit()
{
    if (!initialized)
        return MORA_OK;
    if (msr_fd >= 0)
        ::close(msr_fd);
    msr_fd = -1;
    portio::iopl(0);
    t_raised_for = 0;
    initialized = false;
    return MORA_OK;
}

bool IOPortImpl::ready()
{
    if (!initialized)
        return false;
    if (t_raised_for == generation)
        return true;
    if (!raise_privilege())
        return false;
    t_raised_for = generation;
    return true;
}

int IOPortImpl::enter_superIO_config()
{
    portio::outb(kUnlockKey, kConfigIndex);
    portio::outb(kUnlockKey, kConfigIndex);
    return MORA_OK;
}

int IOPortImpl::leave_superIO_config()
{
    portio::outb(kLockKey, kConfigIndex);
    return MORA_OK;
}

int IOPortImpl::read_superIO_config(uint8_t index, uint8_t* value)
{
    portio::outb(index, kConfigIndex);
    *value = portio::inb(kConfigData);
    return MORA_OK;
}

int IOPortImpl::write_superIO_config(uint8_t index, uint8_t value)
{
    portio::outb(index, kConfigIndex);
    portio::outb(value, kConfigData);
    return MORA_OK;
}

int IOPortImpl::dio_read_input(mora_dio_pin_id pin, char* level)
{
    return read_pin(kInputPort, kInputBits, pin, level);
}

// A pin or level out of range is refused before the port is touched: a
// silently ignored write would tell the caller the output was driven.
int IOPortImpl::dio_write_output(mora_dio_pin_id pin, char level)
{
    if (!ready())
        return MORA_ERR_API_MODE;
    if (!valid_pin(pin) || (level != 0 && level != 1))
        return MORA_ERR_OUT_OF_RANGE;
    return update_port_bit(kOutputPort, kOutputBits[pin], level == 1);
}

int IOPortImpl::dio_read_output(mora_dio_pin_id pin, char* level)
{
    return read_pin(kOutputPort, kOutputBits, pin, level);
}

int IOPortImpl::peripheral_get_voice_input(int* value)
{
    if (!ready())
        return MORA_ERR_API_MODE;
    if (value == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    const bool a = (portio::inb(kOutputPort) & kVoiceLineA) != 0;
    const bool b = (portio::inb(kInputPort) & kVoiceLineB) != 0;
    *value = a ? MORA_PERIPHERAL_VOICE_INPUT_0 : b ? MORA_PERIPHERAL_VOICE_INPUT_1 : MORA_PERIPHERAL_VOICE_INPUT_2;
    return MORA_OK;
}

int IOPortImpl::peripheral_set_voice_input(int value)
{
    if (!ready())
        return MORA_ERR_API_MODE;
    if (value < 0 || value > 2)
        return MORA_ERR_OUT_OF_RANGE;
    update_port_bit(kOutputPort, kVoiceLineA, kVoiceLines[value].a);
    return update_port_bit(kInputPort, kVoiceLineB, kVoiceLines[value].b);
}

int IOPortImpl::sensor_sensor_read_system_temperature1(char* temperature)
{
    return read_monitor_temperature(kBoardTemperature1, temperature);
}

int IOPortImpl::sensor_sensor_read_system_temperature2(char* temperature)
{
    return read_monitor_temperature(kBoardTemperature2, temperature);
}

// A failed read of the MSR answers MORA_ERR_NO_DATA: a zero readout would
// report the processor at its thermal limit.
int IOPortImpl::sensor_read_cpu_temperature(char* temperature)
{
    if (!ready())
        return MORA_ERR_API_MODE;
    if (temperature == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    if (msr_fd < 0)
        return MORA_ERR_NO_DATA;
    uint8_t msr[8] = {};
    if (::pread(msr_fd, msr, sizeof msr, kThermalStatusMsr) != ssize_t(sizeof msr))
        return MORA_ERR_NO_DATA;
    const uint32_t low = uint32_t(msr[0]) | uint32_t(msr[1]) << 8 | uint32_t(msr[2]) << 16 | uint32_t(msr[3]) << 24;
    const int readout = int((low >> 16) & 0x7F);
    *temperature = static_cast<char>(static_cast<int8_t>(kThermalLimit - readout));
    return MORA_OK;
}

int IOPortImpl::pci_read_smbus_config_byte(uint8_t reg, uint8_t* value)
{
    if (value == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    portio::outl(pci_address(reg), kPciAddress);
    *value = portio::inb(uint16_t(kPciData + (reg & 0x03)));
    return MORA_OK;
}

int IOPortImpl::pci_read_smbus_config_dword(uint8_t reg, uint32_t* value)
{
    portio::outl(pci_address(reg), kPciAddress);
    *value = portio::inl(kPciData);
    return MORA_OK;
}

int IOPortImpl::pci_write_smbus_config_byte(uint8_t reg, uint8_t value)
{
    portio::outl(pci_address(reg), kPciAddress);
    portio::outb(value, uint16_t(kPciData + (reg & 0x03)));
    return MORA_OK;
}

int IOPortImpl::read_monitor_temperature(uint8_t reg, char* temperature)
{
    if (!ready())
        return MORA_ERR_API_MODE;
    if (temperature == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    portio::outb(reg, kMonitorIndex);
    *temperature = static_cast<char>(static_cast<int8_t>(portio::inb(kMonitorData)));
    return MORA_OK;
}

// The level of a digital pin: its bit in the port, from the pin's row of
// bits.
int IOPortImpl::read_pin(uint16_t port, const uint8_t (&bits)[4], mora_dio_pin_id pin, char* level)
{
    if (!ready())
        return MORA_ERR_API_MODE;
    if (!valid_pin(pin))
        return MORA_ERR_OUT_OF_RANGE;
    *level = char((portio::inb(port) & bits[pin]) != 0);
    return MORA_OK;
}

// Read-modify-write of one bit, keeping the port's other bits as they are.
int IOPortImpl::update_port_bit(uint16_t port, uint8_t bit, bool set)
{
    const uint8_t v = portio::inb(port);
    portio::outb(uint8_t(set ? v | bit : v & ~bit), port);
    return MORA_OK;
}
