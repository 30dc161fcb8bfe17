// SPDX-License-Identifier: MIT
// Waits in a test until a condition holds: polls it every 10 ms for up to
// timeout_ms (tests only; the libraries never poll).
#ifndef TESTS_SUPPORT_EVENTUALLY_H
#define TESTS_SUPPORT_EVENTUALLY_H

#include <chrono>
#include <thread>

namespace testwait {

using Clock = std::chrono::steady_clock;

inline long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

template <typename Cond>
bool eventually(Cond cond, int timeout_ms = 10000) {
    const Clock::time_point start = Clock::now();
    while (!cond()) {
        if (ms_since(start) > timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testwait

#endif
