// SPDX-License-Identifier: MIT
// Hardware monitor of the Super I/O chip: an index/data register pair.
#include "chips.h"

#include <cstring>

namespace moraboard {

void monitor_power_on(BoardState& b)
{
    std::memset(&b.monitor, 0, sizeof b.monitor);
    b.monitor.reg[0x72] = 40;  // board temperature 1, degrees Celsius
    b.monitor.reg[0x74] = 35;  // board temperature 2
}

uint8_t monitor_in(BoardState& b, uint16_t port)
{
    return port == kMonitorData ? b.monitor.reg[b.monitor.index] : b.monitor.index;
}

void monitor_out(BoardState& b, uint16_t port, uint8_t value)
{
    if (port == kMonitorIndex)
        b.monitor.index = value;
    else
        b.monitor.reg[b.monitor.index] = value;
}

}  // namespace moraboard
