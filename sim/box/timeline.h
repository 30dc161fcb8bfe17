// SPDX-License-Identifier: MIT
// The one clock of the box: scenario time runs `speed` times as fast as the
// wall clock, in steps of kStepS, and every device is driven from the same
// step, so what the bus and the receiver report agrees at every moment.
#ifndef BOX_SIM_TIMELINE_H
#define BOX_SIM_TIMELINE_H

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace boxsim {

// A step of scenario time: the engine's tick (its fast groups go out at
// every step) and a tenth of the receiver's epoch.
constexpr double kStepS = 0.1;
constexpr unsigned kStepsPerEpoch = 10;

class TripClock {
public:
    using Clock = std::chrono::steady_clock;
    explicit TripClock(double speed) : speed(speed) {}
    void start() { t0 = Clock::now(); }
    // When step number `step` is due on the wall clock.
    Clock::time_point due(unsigned step) const {
        return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step * kStepS / speed));
    }
    double pace() const { return speed; }

private:
    double speed;
    Clock::time_point t0;
};

// Hands out the items of a list sorted by time as the clock passes them.
template <typename T>
class Cue {
public:
    Cue(const std::vector<T>& items, double (*time_of)(const T&)) : items(items), time_of(time_of) {}
    template <typename F>
    void until(double t, F act) {
        while (next < items.size() && time_of(items[next]) <= t)
            act(items[next++]);
    }

private:
    const std::vector<T>& items;
    double (*time_of)(const T&);
    size_t next = 0;
};

// The scenario's events on standard error as they happen ("-q": none).
class EventLog {
public:
    // to: where the lines go (null: nowhere).
    explicit EventLog(std::FILE* to) : to(to) {}
    void say(double t, const std::string& what) const {
        if (to)
            std::fprintf(to, "box-sim: %7.1f s  %s\n", t, what.c_str());
    }

private:
    std::FILE* to;
};

}  // namespace boxsim

#endif
