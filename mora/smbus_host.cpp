// SPDX-License-Identifier: MIT
// Register-level driver of the chipset's SMBus host controller. The driver
// polls the host status register instead of waiting for an interrupt.
#include <chrono>
#include <thread>

#include "ioport_impl.h"
#include "port_io.h"
#include "smbus_registers.h"

using namespace smbus;

namespace {

// Both waits sleep this long before every status reading and give up when
// the count of readings that did not end the wait passes kPollLimit.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr int kPollLimit = 400;
constexpr auto kKillPause = std::chrono::seconds(2);

// Host configuration register in PCI configuration space, and its bit that
// makes block writes I2C block writes (no count byte on the bus).
constexpr uint8_t kHostConfig = 0x40;
constexpr uint8_t kHostConfigI2c = 0x04;

}  // namespace

int IOPortImpl::smbus_read_byte(uint8_t reg, uint8_t* value)
{
    if (value == nullptr)
        return MORA_ERR_INVALID_PARAMETER;
    *value = portio::inb(uint16_t(smbus_base + reg));
    return MORA_OK;
}

int IOPortImpl::smbus_write_byte(uint8_t reg, uint8_t value)
{
    portio::outb(value, uint16_t(smbus_base + reg));
    return MORA_OK;
}

int IOPortImpl::smbus_check_bus_status()
{
    uint8_t status;
    smbus_read_byte(kStatus, &status);
    if (status & kBusy)
        return MORA_ERR_BUSY;
    const uint8_t stale = status & kAnyFlag;
    if (stale == 0)
        return MORA_OK;
    // Flags left from an earlier transaction: clear them and check they went.
    smbus_write_byte(kStatus, stale);
    smbus_read_byte(kStatus, &status);
    return (status & kAnyFlag) ? MORA_ERR_BUSY : MORA_OK;
}

namespace {

// Polls the host status until `ends` accepts a reading; the reading, or -1
// when the readings ran out.
template <typename Ends>
int poll_status(IOPortImpl& host, Ends ends)
{
    for (int polls = 0; polls <= kPollLimit; ++polls) {
        std::this_thread::sleep_for(kPollInterval);
        uint8_t status;
        host.smbus_read_byte(kStatus, &status);
        if (ends(status))
            return status;
    }
    return -1;
}

}  // namespace

int IOPortImpl::smbus_wait_intr()
{
    const int status = poll_status(*this, [](uint8_t s) { return !(s & kBusy) && (s & kCompletion); });
    return status < 0 ? int(MORA_ERR_TIMEOUT) : status & kCompletion;
}

int IOPortImpl::smbus_wait_byte_done()
{
    const int status = poll_status(*this, [](uint8_t s) { return (s & (kByteDone | kErrors)) != 0; });
    return status < 0 ? int(MORA_ERR_TIMEOUT) : status & kErrors;
}

int IOPortImpl::smbus_check_bus_error(int result)
{
    if (result == int(MORA_ERR_TIMEOUT)) {
        // Kill the transaction, give the host time to stop, and clear what
        // the kill left in the status.
        uint8_t control;
        smbus_read_byte(kControl, &control);
        smbus_write_byte(kControl, control | kKill);
        std::this_thread::sleep_for(kKillPause);
        smbus_read_byte(kControl, &control);
        smbus_write_byte(kControl, control & ~kKill);
        uint8_t status;
        smbus_read_byte(kStatus, &status);
        smbus_write_byte(kStatus, kAnyFlag);
        return MORA_ERR_TIMEOUT;
    }
    smbus_write_byte(kStatus, uint8_t(result));
    return (result & kErrors) ? int(MORA_ERR_BUS_ERROR) : int(MORA_OK);
}

int IOPortImpl::smbus_transaction(uint8_t protocol)
{
    const int rc = smbus_check_bus_status();
    if (rc != MORA_OK)
        return rc;
    smbus_write_byte(kControl, protocol | kStart);
    return smbus_check_bus_error(smbus_wait_intr());
}

int IOPortImpl::smbus_block_transaction(uint8_t protocol, bool read, uint8_t* buffer)
{
    const bool i2c_write = protocol == kI2cBlockRead && !read;
    uint8_t host_config = 0;
    if (i2c_write) {
        pci_read_smbus_config_byte(kHostConfig, &host_config);
        pci_write_smbus_config_byte(kHostConfig, host_config | kHostConfigI2c);
    }
    if (!read || protocol == kI2cBlockRead) {
        if (buffer[0] == 0)
            buffer[0] = 1;
        else if (buffer[0] > kMaxBlock)
            buffer[0] = kMaxBlock;
    } else {
        buffer[0] = kMaxBlock;  // an SMBus block read: the device gives the count
    }
    const int rc = smbus_block_transaction_byte_by_byte(protocol, read, buffer);
    if (i2c_write)
        pci_write_smbus_config_byte(kHostConfig, host_config);
    return rc;
}

int IOPortImpl::smbus_block_transaction_byte_by_byte(uint8_t protocol, bool read, uint8_t* buffer)
{
    int rc = smbus_check_bus_status();
    if (rc != MORA_OK)
        return rc;
    unsigned len = buffer[0];
    if (!read) {
        smbus_write_byte(kData0, uint8_t(len));
        smbus_write_byte(kBlockData, buffer[1]);
    }
    const bool i2c_read = protocol == kI2cBlockRead && read;
    uint8_t control = i2c_read ? kI2cBlockRead : kBlock;
    for (unsigned i = 1; i <= len; ++i) {
        if (i == len && read)
            control |= kLastByte;
        smbus_write_byte(kControl, control);
        if (i == 1) {
            uint8_t c;
            smbus_read_byte(kControl, &c);
            smbus_write_byte(kControl, c | kStart);
        }
        rc = smbus_wait_byte_done();
        if (rc != 0)
            return smbus_check_bus_error(rc);
        if (i == 1 && read && !i2c_read) {
            uint8_t count;
            smbus_read_byte(kData0, &count);
            if (count == 0 || count > kMaxBlock) {
                // An illegal size: let the device finish, then clear the host.
                uint8_t status;
                smbus_read_byte(kStatus, &status);
                while (status & kBusy) {
                    smbus_write_byte(kStatus, kByteDone);
                    smbus_read_byte(kStatus, &status);
                }
                smbus_write_byte(kStatus, kDone);
                return MORA_ERR_BUS_ERROR;
            }
            len = count;
            buffer[0] = count;
        }
        if (read)
            smbus_read_byte(kBlockData, &buffer[i]);
        else if (i + 1 <= len)
            smbus_write_byte(kBlockData, buffer[i + 1]);
        smbus_write_byte(kStatus, kByteDone);
    }
    return smbus_check_bus_error(smbus_wait_intr());
}
