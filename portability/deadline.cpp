#include "deadline.h"

#include <limits>

namespace portability {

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
    if (t.tv_nsec > 999999999L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace portability
