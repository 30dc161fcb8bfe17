// SPDX-License-Identifier: MIT
// The 256-byte EEPROM on the SMBus.
#include "chips.h"

#include <time.h>

namespace moraboard {

int64_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool eeprom_acknowledges(const EepromState& e, uint8_t device, int64_t now_ns)
{
    // The write cycle is a stored deadline, not a running timer, so an address sent at exactly
    // write_done_ns is acknowledged again.
    return device == kEepromDevice && now_ns >= e.write_done_ns;
}

void eeprom_set_pointer(EepromState& e, uint8_t offset)
{
    e.pointer = offset;
}

uint8_t eeprom_read_next(EepromState& e)
{
    // The 8-bit counter wraps from 255 to 0, which keeps the index inside the 256 bytes.
    return e.data[e.pointer++];
}

void eeprom_write_next(EepromState& e, uint8_t value)
{
    e.data[e.pointer++] = value;
}

void eeprom_stop_write(EepromState& e, int64_t now_ns)
{
    e.write_done_ns = now_ns + kEepromWriteCycleNs;
}

}  // namespace moraboard
