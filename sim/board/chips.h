// SPDX-License-Identifier: MIT
// The chips of the simulated board, each a set of functions over its part of
// the shared board state. The board calls them with its lock held; they never
// lock, log or check the caller's I/O privilege themselves.
#ifndef MORA_BOARD_CHIPS_H
#define MORA_BOARD_CHIPS_H

#include <cstdint>

#include "board_state.h"

namespace moraboard {

// Super I/O chip: configuration registers behind the index/data pair
// 0x4E/0x4F, and the general-purpose I/O ports 0xA02 and 0xA03 whose pins
// the configuration of logical device 6 enables.
void superio_power_on(BoardState& b);
uint8_t superio_in(BoardState& b, uint16_t port);
void superio_out(BoardState& b, uint16_t port, uint8_t value);
uint8_t gpio_in(BoardState& b, uint16_t port);
void gpio_out(BoardState& b, uint16_t port, uint8_t value);
// Levels the board drives on the pins of a port: latched bits whose pins the
// configuration made general-purpose I/O.
uint8_t gpio_pin_levels(const BoardState& b, uint16_t port);

// Hardware monitor of the Super I/O chip, behind the index/data pair
// 0xA25/0xA26.
void monitor_power_on(BoardState& b);
uint8_t monitor_in(BoardState& b, uint16_t port);
void monitor_out(BoardState& b, uint16_t port, uint8_t value);

// PCI configuration mechanism (address 0xCF8, data 0xCFC-0xCFF) with the one
// device present, the SMBus controller at bus 0, device 31, function 3.
void pci_power_on(BoardState& b);
uint32_t pci_in(BoardState& b, uint16_t port, int width);
void pci_out(BoardState& b, uint16_t port, uint32_t value, int width);
// The SMBus controller's I/O base, or 0 while its I/O space is disabled.
uint16_t pci_smbus_base(const BoardState& b);
// Host configuration bit switching block writes to the I2C form.
bool pci_smbus_i2c_blocks(const BoardState& b);

// SMBus host controller: registers at the I/O base from PCI configuration.
void smbus_power_on(BoardState& b);
uint8_t smbus_in(BoardState& b, uint8_t offset);
void smbus_out(BoardState& b, uint8_t offset, uint8_t value);

// The 256-byte EEPROM on the SMBus. A transfer addresses it, optionally
// sets its address counter (the first byte written), then reads or writes at
// the counter, which advances and wraps; the end of a transfer that wrote
// starts the write cycle, during which the EEPROM does not answer.
bool eeprom_acknowledges(const EepromState& e, uint8_t device, int64_t now_ns);
void eeprom_set_pointer(EepromState& e, uint8_t offset);
uint8_t eeprom_read_next(EepromState& e);
void eeprom_write_next(EepromState& e, uint8_t value);
void eeprom_stop_write(EepromState& e, int64_t now_ns);

int64_t monotonic_ns();

}  // namespace moraboard

#endif
