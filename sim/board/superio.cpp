// SPDX-License-Identifier: MIT
// Super I/O chip: configuration registers and the general-purpose I/O ports.
#include "chips.h"

#include <cstring>

namespace moraboard {

namespace {

constexpr uint8_t kUnlockKey = 0x87;  // written twice to the index port
constexpr uint8_t kLockKey = 0xAA;
constexpr uint8_t kDeviceSelect = 0x07;
constexpr uint8_t kGpioDevice = 6;
// Logical device 6: pin enables of port 0xA03 and of port 0xA02.
constexpr uint8_t kEnableA03 = 0x80;
constexpr uint8_t kEnableA02 = 0x88;
constexpr uint8_t kInputBits = 0x0F;  // port 0xA02 bits 0-3 are the digital inputs

uint8_t& config_register(BoardState& b, uint8_t index)
{
    SuperIOState& s = b.superio;
    if (index < 0x30)
        return s.global[index];
    return s.device[s.global[kDeviceSelect] & 0x0F][index];
}

void index_written(SuperIOState& s, uint8_t value)
{
    if (!s.unlocked) {
        s.entry_step = value == kUnlockKey ? s.entry_step + 1 : 0;
        if (s.entry_step >= 2) {
            s.unlocked = 1;
            s.entry_step = 0;
        }
        return;
    }
    if (value == kLockKey) {
        s.unlocked = 0;
        return;
    }
    s.index = value;
}

}  // namespace

void superio_power_on(BoardState& b)
{
    std::memset(&b.superio, 0, sizeof b.superio);
    std::memset(&b.gpio, 0, sizeof b.gpio);
    // Power-on values of the pin set-up registers of logical device 6.
    uint8_t* gpio = b.superio.device[kGpioDevice];
    gpio[0x80] = 0x00;
    gpio[0x83] = 0x9B;
    gpio[0x88] = 0x00;
    gpio[0x8B] = 0x10;
}

uint8_t superio_in(BoardState& b, uint16_t port)
{
    if (port != kSuperIOData || !b.superio.unlocked)
        return 0xFF;
    return config_register(b, b.superio.index);
}

void superio_out(BoardState& b, uint16_t port, uint8_t value)
{
    if (port == kSuperIOIndex)
        index_written(b.superio, value);
    else if (b.superio.unlocked)
        config_register(b, b.superio.index) = value;
}

uint8_t gpio_in(BoardState& b, uint16_t port)
{
    if (port == kGpioPortA03)
        return b.gpio.latch_a03;
    return uint8_t((b.gpio.input_levels & kInputBits) | (b.gpio.latch_a02 & ~kInputBits));
}

void gpio_out(BoardState& b, uint16_t port, uint8_t value)
{
    (port == kGpioPortA03 ? b.gpio.latch_a03 : b.gpio.latch_a02) = value;
}

uint8_t gpio_pin_levels(const BoardState& b, uint16_t port)
{
    const uint8_t* gpio = b.superio.device[kGpioDevice];
    if (port == kGpioPortA03)
        return b.gpio.latch_a03 & gpio[kEnableA03];
    return uint8_t((b.gpio.input_levels & kInputBits) | (b.gpio.latch_a02 & gpio[kEnableA02] & ~kInputBits));
}

}  // namespace moraboard
