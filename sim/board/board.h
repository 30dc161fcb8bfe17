// SPDX-License-Identifier: MIT
// A simulated board: the Super I/O chip with its GPIO ports and hardware
// monitor, PCI configuration space with the SMBus controller, the SMBus host
// controller and the 256-byte EEPROM behind it, with injectable faults.
//
// The state lives in a board file mapped shared, so processes that open the
// same file share one board, and the EEPROM keeps its content when the
// board is opened again or powered on. Every port access is logged in order
// for tests to check.
#ifndef MORA_BOARD_H
#define MORA_BOARD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_state.h"

namespace moraboard {

class Board {
public:
    // Opens the board file, creating it (powered on, EEPROM erased) when it
    // does not exist, is empty or holds an earlier layout. Null on failure;
    // errno EEXIST when the path names something else (a file that is no
    // board file, a directory, a device), which is left as it is.
    static std::unique_ptr<Board> open(const std::string& path);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const std::string& path() const { return file; }

    // Puts every register back to its power-on value and clears the faults
    // and the log; the EEPROM keeps its content.
    void power_on();

    // A port access as the processor makes it (width 1 or 4 bytes).
    uint32_t in(uint16_t port, int width);
    void out(uint16_t port, uint32_t value, int width);

    // Whether raising the I/O privilege level is refused (as for a process
    // without the right to do port I/O).
    void set_iopl_refused(bool refused);
    bool iopl_refused();

    // Digital inputs 0-3 as bits 0-3.
    void set_input_levels(uint8_t levels);
    // The value latched in GPIO port 0xA02 or 0xA03, and the levels the
    // board drives on its pins (latched bits of enabled pins).
    uint8_t gpio_latch(uint16_t port);
    void set_gpio_latch(uint16_t port, uint8_t value);
    uint8_t gpio_pins(uint16_t port);

    // Configuration register of a logical device (index 0x30 and above) or a
    // global one (below 0x30, device ignored).
    uint8_t superio_register(uint8_t device, uint8_t index);
    void set_superio_register(uint8_t device, uint8_t index, uint8_t value);
    bool superio_unlocked();

    void set_monitor_register(uint8_t index, uint8_t value);

    uint8_t pci_config(uint8_t reg);
    void set_pci_config(uint8_t reg, uint8_t value);

    // SMBus host register at the controller's base + offset, as stored
    // (reading it here does not move a transfer on).
    uint8_t smbus_register(uint8_t offset);

    std::vector<uint8_t> eeprom();
    void set_eeprom(unsigned offset, const std::vector<uint8_t>& bytes);

    // From the (after + 1)-th SMBus transaction on, every transaction shows
    // the fault; Fault::busy makes the host report busy from then on.
    void set_fault(Fault kind, uint32_t after = 0);
    FaultSettings fault();
    uint32_t transactions_started();

    // Accesses since the last clear, oldest first (the latest kLogCapacity).
    std::vector<Access> accesses();
    std::vector<Access> writes();
    void clear_accesses();

private:
    Board(std::string path, BoardState* state) : file(std::move(path)), state(state) {}
    class Lock;

    std::string file;
    BoardState* state;
};

// The board the simulated port primitives of this process act on (none: the
// I/O privilege is refused).
void attach(Board* board);
Board* attached();

// The calling thread's I/O privilege level, as the simulated port primitives
// keep it (defined with them, in the test build of the platform library).
int thread_io_level();

}  // namespace moraboard

#endif
