// SPDX-License-Identifier: MIT
// IOPortImpl: the register-level side of the direct hardware backend. It sets
// up the Super I/O pins, finds the SMBus controller, and reads and drives the
// digital I/O pins, the voice-input selector, the board and processor
// temperatures and the SMBus host controller by port I/O.
//
// Callers serialise all use of one instance, and of the hardware across
// processes, with the process-wide I/O lock; nothing here locks.
#ifndef MORA_IOPORT_IMPL_H
#define MORA_IOPORT_IMPL_H

#include <cstdint>

#include "mora.h"

class IOPortImpl {
public:
    IOPortImpl() = default;
    ~IOPortImpl();
    IOPortImpl(const IOPortImpl&) = delete;
    IOPortImpl& operator=(const IOPortImpl&) = delete;

    // Raises the I/O privilege level, sets up the Super I/O pins, reads the
    // SMBus base and opens the MSR device. MORA_ERR_OPEN_FAILED without the
    // I/O privilege.
    int init();
    // Closes the MSR device and drops the calling thread's I/O privilege
    // (the level is the thread's own: no call can lower another thread's).
    int deinit();

    // Set up, and the calling thread may do port I/O: the I/O privilege
    // level belongs to each thread, so a thread raises its own on its first
    // port access of this set-up. Every port access goes behind this.
    bool ready();

    int enter_superIO_config();
    int leave_superIO_config();
    int read_superIO_config(uint8_t index, uint8_t* value);
    int write_superIO_config(uint8_t index, uint8_t value);

    // The hardware operations answer MORA_ERR_API_MODE until init succeeded.
    int dio_read_input(mora_dio_pin_id pin, char* level);
    int dio_write_output(mora_dio_pin_id pin, char level);
    int dio_read_output(mora_dio_pin_id pin, char* level);
    int peripheral_get_voice_input(int* value);
    int peripheral_set_voice_input(int value);
    int sensor_sensor_read_system_temperature1(char* temperature);
    int sensor_sensor_read_system_temperature2(char* temperature);
    int sensor_read_cpu_temperature(char* temperature);

    int pci_read_smbus_config_byte(uint8_t reg, uint8_t* value);
    int pci_read_smbus_config_dword(uint8_t reg, uint32_t* value);
    int pci_write_smbus_config_byte(uint8_t reg, uint8_t value);

    // SMBus host controller (smbus_host.cpp). Register access relative to
    // the controller's base, and the transaction steps.
    int smbus_read_byte(uint8_t reg, uint8_t* value);
    int smbus_write_byte(uint8_t reg, uint8_t value);
    int smbus_check_bus_status();
    int smbus_wait_intr();
    int smbus_wait_byte_done();
    int smbus_check_bus_error(int result);
    int smbus_transaction(uint8_t protocol);
    int smbus_block_transaction(uint8_t protocol, bool read, uint8_t* buffer);
    int smbus_block_transaction_byte_by_byte(uint8_t protocol, bool read, uint8_t* buffer);

    uint32_t smbus_base = 0;
    bool initialized = false;
    int msr_fd = -1;
    // Tells this set-up apart from earlier ones, for the threads' record of
    // the set-up they raised their level for.
    unsigned int generation = 0;

private:
    int read_pin(uint16_t port, const uint8_t (&bits)[4], mora_dio_pin_id pin, char* level);
    int read_monitor_temperature(uint8_t reg, char* temperature);
    int update_port_bit(uint16_t port, uint8_t bit, bool set);
};

#endif
