// SPDX-License-Identifier: MIT
// Absolute deadlines for timed waits, measured on the monotonic clock so that
// setting the system's real-time clock neither shortens nor lengthens a wait,
// and the timed waits of this layer that take such a deadline.
#ifndef PORTABILITY_DEADLINE_H
#define PORTABILITY_DEADLINE_H

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

namespace portability {

// The clock every timed wait of this layer measures its deadline on.
constexpr clockid_t deadline_clock = CLOCK_MONOTONIC;

// Now on deadline_clock plus ms milliseconds, with the nanoseconds
// normalised into [0, 1e9).
timespec deadline_after_ms(unsigned long ms);

// pthread_mutex_clocklock on deadline_clock: 0 or an error number
// (ETIMEDOUT when the deadline passed).
int mutex_lock_until(pthread_mutex_t* m, const timespec& deadline);

// sem_clockwait on deadline_clock, resumed after signals: 0 or an error
// number (ETIMEDOUT when the deadline passed).
int semaphore_wait_until(sem_t* s, const timespec& deadline);

}  // namespace portability

#endif
