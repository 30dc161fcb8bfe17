// SPDX-License-Identifier: MIT
#include "rate_table.h"

namespace {

// Translates between bit rates and termios speed codes by scanning one table in either direction,
// so both lookups cover the same rates.
struct RateEntry {
    unsigned long baud;
    speed_t speed;
};

// 1200 baud and rates below 300 are deliberately absent.
constexpr RateEntry kRates[] = {
    {300, B300},       {600, B600},       {1800, B1800},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

}  // namespace

// Only an exact match counts: 9601 fails rather than becoming 9600. On failure *speed stays
// unwritten, so test the result before using it.
bool line_rate_speed(unsigned long baud, speed_t* speed)
{
    for (const RateEntry& e : kRates) {
        if (e.baud == baud) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

unsigned long line_rate_of(speed_t speed)
{
    for (const RateEntry& e : kRates)
        if (e.speed == speed)
            return e.baud;
    // No entry has rate 0, so this cannot be mistaken for a match.
    return 0;
}
