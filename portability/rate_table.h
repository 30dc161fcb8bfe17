// SPDX-License-Identifier: MIT
// The line rates the kit's serial lines take, with their termios speed
// codes: one table for the libraries' serial ports and the simulators'
// pseudo-terminals alike.
#ifndef PORTABILITY_RATE_TABLE_H
#define PORTABILITY_RATE_TABLE_H

#include <termios.h>

// The speed code of a rate in bit/s; false for a rate not in the table.
bool line_rate_speed(unsigned long baud, speed_t* speed);

// The rate of a speed code, as the terminal settings carry it; 0 for a code
// not in the table.
unsigned long line_rate_of(speed_t speed);

#endif
