// Absolute deadlines for timed waits, measured on the monotonic clock so that
// setting the system's real-time clock neither shortens nor lengthens a wait.
#ifndef PORTABILITY_DEADLINE_H
#define PORTABILITY_DEADLINE_H

#include <time.h>

namespace portability {

// The clock every timed wait of this layer measures its deadline on.
constexpr clockid_t deadline_clock = CLOCK_MONOTONIC;

// Now on deadline_clock plus ms milliseconds, with the nanoseconds
// normalised into [0, 1e9).
timespec deadline_after_ms(unsigned long ms);

}  // namespace portability

#endif
