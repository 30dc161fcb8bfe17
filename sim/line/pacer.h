// SPDX-License-Identifier: MIT
// Keeps recorded traffic at its recorded pace (or a multiple of it) when it
// is played to a host: a candump log, a receiver's NMEA sentences.
#ifndef SIMLINE_PACER_H
#define SIMLINE_PACER_H

#include <atomic>
#include <algorithm>
#include <chrono>
#include <thread>

namespace simline {

class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    // speed: times the recorded pace; 0 plays as fast as the host reads.
    explicit Pacer(double speed) : speed(speed) {}

    // Waits until the record stamped `seconds` (recording time, any origin)
    // is due, the first record counting as due at once. Records stamped
    // earlier than the first go out at once. Sleeps in short steps and
    // returns false as soon as *stop is set.
    bool wait_for(double seconds, const std::atomic<bool>& stop) {
        if (!(speed > 0))
            return !stop;
        auto now = Clock::now();
        if (!started) {
            started = true;
            t0 = seconds;
            base = now;
        }
        double ahead = (seconds - t0) / speed;
        if (ahead <= 0)
            return !stop;
        auto due = base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead));
        while (!stop && Clock::now() < due)
            std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
        return !stop;
    }

private:
    double speed;
    bool started = false;
    double t0 = 0;
    Clock::time_point base;
};

}  // namespace simline

#endif
