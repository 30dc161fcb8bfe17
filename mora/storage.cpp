// SPDX-License-Identifier: MIT
// The mora_storage_* functions: the 256-byte user EEPROM on the SMBus,
// reached through the port-I/O backend under the I/O lock.
#include <cstring>

#include "frame.h"
#include "os_thread.h"

namespace {

constexpr unsigned int kSize = 256;
constexpr unsigned int kMaxTransfer = 16;  // bytes per call
constexpr unsigned char kWriteAddress = 0xA8;
constexpr unsigned char kReadAddress = 0xA9;
// The EEPROM needs this long to store a byte before it takes the next one.
constexpr unsigned long kWritePauseMs = 50;

int check_address(unsigned int address) { return address < kSize ? MORA_OK : MORA_ERR_OUT_OF_RANGE; }

// Checks run before the lock, in this order: pointers, then the address.
int check_transfer(unsigned char* data, unsigned int* done, unsigned int address) {
    if (!data || !done)
        return MORA_ERR_INVALID_PARAMETER;
    return check_address(address);
}

// The length actually moved: cut at the end of the EEPROM, then 1 to 16.
int clamp_length(unsigned int address, unsigned int& length) {
    if (length > kSize - address)
        length = kSize - address;
    return length == 0 || length > kMaxTransfer ? MORA_ERR_OUT_OF_RANGE : MORA_OK;
}

int write_byte(MORAIOPortCommander& io, unsigned int address, unsigned char value) {
    int rc = io.smbus_write_byte(kWriteAddress, (unsigned char)address, value);
    OSThread::sleep(kWritePauseMs);
    return rc;
}

}  // namespace

extern "C" {

int mora_storage_get_size(unsigned int* size) {
    int rc = frame::state_check();
    if (rc != MORA_OK)
        return rc;
    if (!size)
        return MORA_ERR_INVALID_PARAMETER;
    *size = kSize;
    return MORA_OK;
}

int mora_storage_read(unsigned int address, unsigned char* data, unsigned int length, unsigned int* done) {
    return frame::ioport(frame::WhenBusy::timeout, check_transfer(data, done, address), [=](MORAIOPortCommander& io) {
        unsigned int n = length;
        int rc = clamp_length(address, n);
        if (rc != MORA_OK)
            return rc;
        unsigned char block[1 + kMaxTransfer] = {(unsigned char)n};
        rc = io.smbus_i2c_read_block(kReadAddress, (unsigned char)address, block);
        if (rc != MORA_OK)
            return rc;
        unsigned int got = block[0] <= n ? block[0] : n;
        std::memcpy(data, block + 1, got);
        *done = got;
        return MORA_OK;
    });
}

int mora_storage_write(unsigned int address, unsigned char* data, unsigned int length, unsigned int* done) {
    return frame::ioport(frame::WhenBusy::timeout, check_transfer(data, done, address), [=](MORAIOPortCommander& io) {
        unsigned int n = length;
        int rc = clamp_length(address, n);
        if (rc != MORA_OK)
            return rc;
        // Byte by byte under the lock already held: the lock is not
        // re-entrant, so this does not go through mora_storage_write_byte.
        *done = 0;
        for (unsigned int i = 0; i < n; ++i) {
            rc = write_byte(io, address + i, data[i]);
            if (rc != MORA_OK)
                return rc;
            ++*done;
        }
        return MORA_OK;
    });
}

int mora_storage_read_byte(unsigned int address, unsigned char* value) {
    int arg = value ? check_address(address) : MORA_ERR_INVALID_PARAMETER;
    return frame::ioport(frame::WhenBusy::timeout, arg, [=](MORAIOPortCommander& io) {
        return io.smbus_read_byte(kReadAddress, (unsigned char)address, value);
    });
}

int mora_storage_write_byte(unsigned int address, unsigned char value) {
    return frame::ioport(frame::WhenBusy::timeout, check_address(address),
                         [=](MORAIOPortCommander& io) { return write_byte(io, address, value); });
}

}  // extern "C"
