// SPDX-License-Identifier: MIT
// PCI configuration mechanism with the SMBus controller as its only device.
#include "chips.h"

#include <cstring>

namespace moraboard {

namespace {

constexpr uint32_t kEnable = 0x80000000u;
constexpr uint32_t kSmbusFunction = 0x0000FB00u;  // bus 0, device 31, function 3
constexpr uint8_t kCommand = 0x04;                 // bit 0: I/O space decoded
constexpr uint8_t kIoBase = 0x20;
constexpr uint8_t kHostConfig = 0x40;
constexpr uint8_t kHostConfigI2c = 0x04;

// Offset of the addressed configuration dword, or -1 when the address names
// no device (reads then give all ones).
int selected_register(const PciState& p)
{
    if ((p.address & kEnable) == 0 || (p.address & 0x7FFFFF00u) != kSmbusFunction)
        return -1;
    return int(p.address & 0xFC);
}

// Writable bytes: the command register and the device-specific range.
bool writable(unsigned reg)
{
    return reg == kCommand || reg >= kHostConfig;
}

}  // namespace

void pci_power_on(BoardState& b)
{
    std::memset(&b.pci, 0, sizeof b.pci);
    uint8_t* c = b.pci.smbus;
    c[kCommand] = 0x01;
    c[kIoBase] = uint8_t(kSmbusBase | 0x01);  // bit 0: an I/O range
    c[kIoBase + 1] = uint8_t(kSmbusBase >> 8);
    c[kHostConfig] = 0x01;  // host enabled
}

uint32_t pci_in(BoardState& b, uint16_t port, int width)
{
    if (port == kPciAddress)
        return width == 4 ? b.pci.address : 0xFF;
    const int reg = selected_register(b.pci);
    if (reg < 0)
        return width == 4 ? 0xFFFFFFFFu : 0xFF;
    const unsigned first = unsigned(reg) + (port - kPciData);
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | b.pci.smbus[(first + i) & 0xFF];
    return v;
}

void pci_out(BoardState& b, uint16_t port, uint32_t value, int width)
{
    if (port == kPciAddress) {
        if (width == 4)
            b.pci.address = value;
        return;
    }
    const int reg = selected_register(b.pci);
    if (reg < 0)
        return;
    const unsigned first = unsigned(reg) + (port - kPciData);
    for (int i = 0; i < width; ++i, value >>= 8)
        if (writable((first + i) & 0xFF))
            b.pci.smbus[(first + i) & 0xFF] = uint8_t(value);
}

uint16_t pci_smbus_base(const BoardState& b)
{
    if ((b.pci.smbus[kCommand] & 0x01) == 0)
        return 0;
    return uint16_t((b.pci.smbus[kIoBase] | (b.pci.smbus[kIoBase + 1] << 8)) & 0xFFE0);
}

bool pci_smbus_i2c_blocks(const BoardState& b)
{
    return (b.pci.smbus[kHostConfig] & kHostConfigI2c) != 0;
}

}  // namespace moraboard
