// SPDX-License-Identifier: MIT
// Finding the receiver's line rate: at each rate in turn the line is read
// for a while, and the rate that yields sentences whose checksums hold is
// the receiver's. At a wrong rate a serial line delivers framing garbage,
// in which a sentence with a good checksum is practically impossible.
#ifndef GPS_RATE_SEARCH_H
#define GPS_RATE_SEARCH_H

#include "serial_port.h"

namespace gps {

// Rates in the order they are tried: the most common one first.
constexpr unsigned long kSearchRates[] = {9600, 4800, 38400, 115200};
// Time spent at one rate: receivers send at least one epoch a second.
constexpr int kRateWindowMs = 1900;
// Good sentences that confirm a rate.
constexpr int kConfirmingSentences = 2;
// Bytes without a good sentence after which a rate is given up early: no
// sentence is this long.
constexpr long kGarbageBytes = 2048;

// The line's rate, left applied; 0 when none answered (every rate tried,
// at most one window each).
unsigned long find_rate(SerialPort& line);

}  // namespace gps

#endif
