// SPDX-License-Identifier: MIT
// SMBus host controller of the chipset, with the EEPROM as the device on its
// bus. A transaction runs when the start bit is written; block protocols move
// one byte each time the driver clears the byte-done flag, so the driver sees
// the same flag sequence as on the real controller.
//
// The controller keeps its own copy of the register map rather than the
// driver's: a wrong constant in the driver then fails the tests instead of
// being shared by both sides.
#include "chips.h"

#include <cstring>

namespace moraboard {

namespace {

enum Register : uint8_t {
    kStatus = 0,
    kControl = 2,
    kCommand = 3,
    kAddress = 4,
    kData0 = 5,
    kData1 = 6,
    kBlockData = 7,
};

enum Status : uint8_t {
    kBusy = 0x01,
    kDone = 0x02,
    kDeviceError = 0x04,
    kBusError = 0x08,
    kFailed = 0x10,
    kByteDone = 0x80,
};

enum Control : uint8_t {
    kKill = 0x02,
    kProtocolMask = 0x1C,
    kLastByte = 0x20,
    kStart = 0x40,
};

enum Protocol : uint8_t {
    kByteData = 0x08,
    kBlock = 0x14,
    kI2cBlockRead = 0x18,
};

constexpr uint8_t kMaxBlock = 32;

void finish(BoardState& b, uint8_t flags)
{
    SmbusHostState& h = b.smbus;
    if (!h.transfer.reading)
        eeprom_stop_write(b.eeprom, monotonic_ns());
    h.transfer = SmbusTransfer{};
    h.status = uint8_t(h.status | flags);
}

// Moves the next byte of a block transfer and raises byte-done. A byte read
// is the last when the driver asked for it (I2C block read) or the device's
// count is used up; a byte written is the last when the count is.
void move_byte(BoardState& b)
{
    SmbusHostState& h = b.smbus;
    SmbusTransfer& t = h.transfer;
    if (t.reading) {
        h.block_data = eeprom_read_next(b.eeprom);
        const bool i2c = (h.control & kProtocolMask) == kI2cBlockRead;
        t.last_moved = i2c ? (h.control & kLastByte) != 0 : t.remaining == 0;
    } else {
        eeprom_write_next(b.eeprom, h.block_data);
        t.last_moved = t.remaining == 0;
    }
    h.status |= kByteDone;
}

void begin_block(BoardState& b, bool reading, uint8_t remaining)
{
    SmbusTransfer& t = b.smbus.transfer;
    t.active = 1;
    t.block = 1;
    t.reading = reading;
    t.remaining = remaining;
    move_byte(b);
}

// True when an injected fault takes this transaction over.
bool fault_strikes(BoardState& b)
{
    FaultSettings& f = b.fault;
    ++f.started;
    if (f.kind == Fault::none || f.kind == Fault::busy || f.started <= f.after)
        return false;
    switch (f.kind) {
    case Fault::device_error:
        b.smbus.status |= kDeviceError;
        break;
    case Fault::bus_error:
        b.smbus.status |= kBusError;
        break;
    default:
        b.smbus.transfer.active = 1;
        b.smbus.transfer.hung = 1;
        break;
    }
    return true;
}

// Another master takes the bus once the host is idle: after the given
// number of transactions, as soon as the driver has cleared their flags.
bool busy_fault(const BoardState& b)
{
    return b.fault.kind == Fault::busy && b.fault.started >= b.fault.after && !b.smbus.transfer.active &&
           (b.smbus.status & ~kBusy) == 0;
}

void start(BoardState& b)
{
    SmbusHostState& h = b.smbus;
    if (h.transfer.active || busy_fault(b) || fault_strikes(b))
        return;
    const uint8_t device = h.address >> 1;
    const bool reading = (h.address & 0x01) != 0;
    const uint8_t protocol = h.control & kProtocolMask;
    if (!eeprom_acknowledges(b.eeprom, device, monotonic_ns())) {
        h.status |= kDeviceError;
        return;
    }
    switch (protocol) {
    case kByteData:
        eeprom_set_pointer(b.eeprom, h.command);
        if (reading)
            h.data0 = eeprom_read_next(b.eeprom);
        else
            eeprom_write_next(b.eeprom, h.data0);
        h.transfer.reading = reading;
        finish(b, kDone);
        return;
    case kBlock:
        eeprom_set_pointer(b.eeprom, h.command);
        if (reading) {
            // SMBus block read: the device's first byte is the count.
            h.data0 = eeprom_read_next(b.eeprom);
            begin_block(b, true, h.data0 == 0 ? 0 : uint8_t(h.data0 - 1));
            return;
        }
        // Without the I2C form the count byte goes out on the bus first.
        if (!pci_smbus_i2c_blocks(b))
            eeprom_write_next(b.eeprom, h.data0);
        begin_block(b, false, h.data0 == 0 ? 0 : uint8_t(h.data0 - 1));
        return;
    case kI2cBlockRead:
        if (!reading)
            break;
        eeprom_set_pointer(b.eeprom, h.data1);
        begin_block(b, true, kMaxBlock);
        return;
    default:
        break;
    }
    h.status |= kFailed;  // a protocol the controller does not run here
}

void kill(BoardState& b)
{
    if (!b.smbus.transfer.active)
        return;
    b.smbus.transfer = SmbusTransfer{};
    b.smbus.status |= kFailed;
}

void status_written(BoardState& b, uint8_t value)
{
    SmbusHostState& h = b.smbus;
    const bool byte_cleared = (value & kByteDone) && (h.status & kByteDone);
    h.status = uint8_t(h.status & ~(value & ~kBusy));
    SmbusTransfer& t = h.transfer;
    if (!byte_cleared || !t.active || !t.block)
        return;
    if (t.last_moved)
        finish(b, kDone);
    else
        t.next_pending = 1;
}

uint8_t status_read(BoardState& b)
{
    SmbusHostState& h = b.smbus;
    SmbusTransfer& t = h.transfer;
    if (t.active && t.next_pending) {
        t.next_pending = 0;
        if (t.remaining > 0)
            --t.remaining;
        move_byte(b);
    }
    uint8_t s = h.status;
    if (t.active || busy_fault(b))
        s |= kBusy;
    return s;
}

}  // namespace

void smbus_power_on(BoardState& b)
{
    std::memset(&b.smbus, 0, sizeof b.smbus);
}

uint8_t smbus_in(BoardState& b, uint8_t offset)
{
    SmbusHostState& h = b.smbus;
    switch (offset) {
    case kStatus: return status_read(b);
    case kControl: return h.control;
    case kCommand: return h.command;
    case kAddress: return h.address;
    case kData0: return h.data0;
    case kData1: return h.data1;
    case kBlockData: return h.block_data;
    default: return 0xFF;
    }
}

void smbus_out(BoardState& b, uint8_t offset, uint8_t value)
{
    SmbusHostState& h = b.smbus;
    switch (offset) {
    case kStatus:
        status_written(b, value);
        break;
    case kControl:
        h.control = uint8_t(value & ~kStart);  // the start bit reads back clear
        if (value & kKill)
            kill(b);
        else if (value & kStart)
            start(b);
        break;
    case kCommand: h.command = value; break;
    case kAddress: h.address = value; break;
    case kData0: h.data0 = value; break;
    case kData1: h.data1 = value; break;
    case kBlockData: h.block_data = value; break;
    default: break;
    }
}

}  // namespace moraboard
