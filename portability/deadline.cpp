// SPDX-License-Identifier: MIT
#include "deadline.h"

#include <cerrno>
#include <limits>

// The thread sanitizer's run-time does not know the clock-selecting lock
// calls: it would miss the acquisitions and report false races. In such a
// build only, the monotonic deadline is turned into a real-time one for the
// calls it does know.
#if defined(__SANITIZE_THREAD__)
#define PORTABILITY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PORTABILITY_TSAN 1
#endif
#endif

namespace portability {

namespace {

void normalise(timespec& t)
{
    if (t.tv_nsec > 999999999L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    } else if (t.tv_nsec < 0) {
        t.tv_sec -= 1;
        t.tv_nsec += 1000000000L;
    }
}

#ifdef PORTABILITY_TSAN
timespec realtime_equivalent(const timespec& deadline)
{
    timespec mono{}, real{};
    clock_gettime(deadline_clock, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    real.tv_sec += deadline.tv_sec - mono.tv_sec;
    real.tv_nsec += deadline.tv_nsec - mono.tv_nsec;
    normalise(real);
    return real;
}
#endif

}  // namespace

timespec deadline_after_ms(unsigned long ms)
{
    timespec t{};
    clock_gettime(deadline_clock, &t);

    // Saturate instead of wrapping: an enormous time-out means "practically
    // forever", never a deadline in the past.
    const unsigned long max_sec =
        static_cast<unsigned long>(std::numeric_limits<time_t>::max() - t.tv_sec - 1);
    unsigned long sec = ms / 1000;
    if (sec > max_sec)
        sec = max_sec;
    t.tv_sec += static_cast<time_t>(sec);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    normalise(t);
    return t;
}

int mutex_lock_until(pthread_mutex_t* m, const timespec& deadline)
{
#ifdef PORTABILITY_TSAN
    const timespec real = realtime_equivalent(deadline);
    return pthread_mutex_timedlock(m, &real);
#else
    return pthread_mutex_clocklock(m, deadline_clock, &deadline);
#endif
}

int semaphore_wait_until(sem_t* s, const timespec& deadline)
{
    for (;;) {
#ifdef PORTABILITY_TSAN
        const timespec real = realtime_equivalent(deadline);
        const int rc = sem_timedwait(s, &real);
#else
        const int rc = sem_clockwait(s, deadline_clock, &deadline);
#endif
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

}  // namespace portability
