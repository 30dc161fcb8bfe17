// SPDX-License-Identifier: MIT
// The simulated board's whole state, laid out as plain data so that it can
// live in a shared file mapping: every process that opens the same board file
// sees one board (ports, EEPROM, fault settings, the access log).
#ifndef MORA_BOARD_STATE_H
#define MORA_BOARD_STATE_H

#include <pthread.h>

#include <cstdint>

namespace moraboard {

// Fixed port addresses of the board.
constexpr uint16_t kSuperIOIndex = 0x4E;
constexpr uint16_t kSuperIOData = 0x4F;
constexpr uint16_t kGpioPortA02 = 0xA02;
constexpr uint16_t kGpioPortA03 = 0xA03;
constexpr uint16_t kMonitorIndex = 0xA25;
constexpr uint16_t kMonitorData = 0xA26;
constexpr uint16_t kPciAddress = 0xCF8;
constexpr uint16_t kPciData = 0xCFC;

// Where the SMBus controller's I/O range starts on this board.
constexpr uint16_t kSmbusBase = 0xF040;
// The EEPROM's 7-bit device address.
constexpr uint8_t kEepromDevice = 0x54;
constexpr unsigned kEepromSize = 256;
// After a write the EEPROM programs its cell and does not acknowledge its
// address for this long.
constexpr int64_t kEepromWriteCycleNs = 5 * 1000 * 1000;

// Faults the SMBus host controller can be made to show.
enum class Fault : uint32_t {
    none,
    device_error,  // the transaction ends with the device-error flag (no acknowledge)
    bus_error,     // the transaction ends with the bus-error flag (lost arbitration)
    hang,          // the transaction starts and never completes (until killed)
    busy,          // the host reports busy before any transaction starts
};

struct FaultSettings {
    Fault kind;
    // Transactions that complete normally before the fault strikes.
    uint32_t after;
    // Transactions started so far (counted whatever the fault).
    uint32_t started;
};

struct SuperIOState {
    uint8_t entry_step;  // 0x87 writes seen towards the unlock sequence
    uint8_t unlocked;    // configuration registers reachable
    uint8_t index;
    uint8_t global[0x30];
    uint8_t device[16][256];  // registers 0x30-0xFF of each logical device
};

struct GpioState {
    uint8_t input_levels;  // levels on digital inputs 0-3 (bits 0-3)
    uint8_t latch_a02;
    uint8_t latch_a03;
};

struct MonitorState {
    uint8_t index;
    uint8_t reg[256];
};

struct PciState {
    uint32_t address;      // last dword written to 0xCF8
    uint8_t smbus[256];    // configuration space of bus 0, device 31, function 3
};

struct EepromState {
    uint8_t data[kEepromSize];
    uint8_t pointer;             // address counter, wraps at 256
    int64_t write_done_ns;       // monotonic time the last write cycle ends
};

// One SMBus transaction in flight, moved forward a byte at a time.
struct SmbusTransfer {
    uint8_t active;        // a transaction holds the host busy
    uint8_t hung;          // it will never complete (fault)
    uint8_t block;         // block protocol: bytes move one at a time
    uint8_t reading;
    uint8_t next_pending;  // byte-done was cleared: move the next byte at the next status read
    uint8_t last_moved;    // the byte just moved ended the transfer
    uint8_t remaining;     // bytes still to move after the current one
};

struct SmbusHostState {
    uint8_t status;
    uint8_t control;
    uint8_t command;
    uint8_t address;
    uint8_t data0;
    uint8_t data1;
    uint8_t block_data;
    SmbusTransfer transfer;
};

// One port access as the processor made it.
struct Access {
    uint16_t port;
    uint8_t width;     // 1 or 4 bytes
    uint8_t write;     // 1 write, 0 read
    uint32_t value;
};

constexpr unsigned kLogCapacity = 8192;

struct BoardState {
    uint32_t magic;
    uint32_t layout;
    pthread_mutex_t mutex;  // process-shared, robust
    uint32_t iopl_refused;
    FaultSettings fault;
    SuperIOState superio;
    GpioState gpio;
    MonitorState monitor;
    PciState pci;
    SmbusHostState smbus;
    EepromState eeprom;
    uint64_t log_count;  // accesses logged since the last clear (the ring keeps the latest)
    Access log[kLogCapacity];
};

}  // namespace moraboard

#endif
