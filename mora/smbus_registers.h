// SPDX-License-Identifier: MIT
// Registers and bits of the SMBus host controller, at its I/O base.
#ifndef MORA_SMBUS_REGISTERS_H
#define MORA_SMBUS_REGISTERS_H

#include <cstdint>

namespace smbus {

enum Register : uint8_t {
    kStatus = 0,
    kControl = 2,
    kCommand = 3,
    kAddress = 4,     // device address with the read bit
    kData0 = 5,       // byte-data value; block byte count
    kData1 = 6,       // command byte of an I2C block read
    kBlockData = 7,   // one block byte at a time
};

// Host status flags, cleared by writing ones.
enum Status : uint8_t {
    kBusy = 0x01,
    kDone = 0x02,
    kDeviceError = 0x04,
    kBusError = 0x08,
    kFailed = 0x10,
    kByteDone = 0x80,
};
constexpr uint8_t kErrors = kFailed | kBusError | kDeviceError;  // 0x1C
constexpr uint8_t kCompletion = kErrors | kDone;                 // 0x1E
constexpr uint8_t kAnyFlag = kCompletion | kByteDone;            // 0x9E

// Host control: kill, protocol (bits 2-4), last byte, start.
enum Control : uint8_t {
    kKill = 0x02,
    kByteData = 0x08,
    kBlock = 0x14,
    kI2cBlockRead = 0x18,
    kLastByte = 0x20,
    kStart = 0x40,
};

constexpr unsigned kMaxBlock = 32;

}  // namespace smbus

#endif
