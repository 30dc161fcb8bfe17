// SPDX-License-Identifier: MIT
// The simulated system controller's command engine: command lines in,
// reply and notice lines out, and the state a controller keeps. It knows
// nothing of the line itself (see mora_sim.h for the pseudo-terminal side),
// so it can be driven directly, with a clock of the caller's choosing.
#ifndef MORA_SIM_ENGINE_H
#define MORA_SIM_ENGINE_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "civil_time.h"
#include "controller_state.h"

namespace morasim {

using Clock = std::chrono::steady_clock;

// What one command or change makes the controller send, in order, without
// line ends: notices first, the reply (if any) last.
struct Output {
    std::vector<std::string> lines;
    bool reboot = false;  // the controller reboots once the lines are sent
};

class Engine {
public:
    explicit Engine(Clock::time_point now = Clock::now());

    // Answers one command line (without its carriage return).
    Output handle(const std::string& line, Clock::time_point now);
    // Changes the state from outside (the board's world, a test) and
    // returns the notices the change calls for.
    std::vector<std::string> change(const std::function<void(State&)>& edit, Clock::time_point now);
    // Sets the power-on state (the board, settings, measurements) without
    // notices; the settings become the saved ones too.
    void configure(const std::function<void(State&)>& edit);
    // A reboot: the saved settings come back; the clock and what the
    // controller measures stay.
    void reboot(Clock::time_point now);

    const State& state() const { return st; }
    State& state() { return st; }
    Settings& saved_settings() { return saved; }

    // Real-time clock.
    CivilTime rtc(Clock::time_point now) const;
    int rtc_week_day(Clock::time_point now) const;
    void set_rtc(const CivilTime& t, int week_day, Clock::time_point now);
    // Watchdog: seconds left of the running period (the period while off).
    uint16_t watchdog_left(Clock::time_point now);
    void watchdog_restart(Clock::time_point now);

private:
    struct Conditions {
        bool ignition;
        bool low_voltage;
    };
    Conditions conditions() const;
    void notices_for(const Conditions& before, std::vector<std::string>* out) const;
    void advance_watchdog(Clock::time_point now);

    State st;
    Settings saved;
    int64_t rtc_base_seconds;  // clock reading at rtc_base_time
    Clock::time_point rtc_base_time;
    int week_day_offset = 0;   // set week day minus the calendar's
    Clock::time_point watchdog_start;
};

}  // namespace morasim

#endif
