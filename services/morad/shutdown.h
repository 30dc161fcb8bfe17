// SPDX-License-Identifier: MIT
// The orderly shutdown on the ignition or low-voltage power-off notice:
// the hooks of the hooks folder in name order (each with the reason as its
// argument and as MORAD_REASON, killed at its time limit), then the
// clock and wake-alarm duties, then the shutdown command. It runs step by
// step from morad's main loop, which keeps the watchdog fed meanwhile.
//
// An ignition that comes back on while the hooks run cancels the shutdown
// when the controller allows it: the reason is the ignition (a low voltage
// is never cancelled) and the controller's forced shutdown is off (with it
// on, the controller cuts the power after its delay anyway, and an orderly
// shutdown is the better end). The hook that is running finishes (or meets
// its limit); the later hooks and the shutdown command do not run. A notice
// meanwhile, or the ignition read off again once that hook has ended, keeps
// the shutdown going.
#ifndef MORAD_SHUTDOWN_H
#define MORAD_SHUTDOWN_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "health.h"
#include "settings.h"

namespace morad {

// The hook programs in the folder, in name order: executable regular files
// whose names are made of letters, digits, '_' and '-' (as run-parts takes
// them, so that editors' backups and package leftovers never run).
std::vector<std::string> find_hooks(const std::string& folder);

// Seconds the hooks and the shutdown command may take at most.
double shutdown_room(const Settings& s);

// At start and after a controller reboot: sets the forced-shutdown and event
// delays the configuration gives, reads the others it names, and warns
// about each that leaves less room than shutdown_room().
void keep_delays(const Settings& s, Health& health);

class Shutdown {
public:
    using Clock = std::chrono::steady_clock;

    explicit Shutdown(Health& health) : health_(health) {}

    // Called just before the shutdown command runs (the clock and the
    // wake alarm).
    std::function<void()> before_command;

    // A power-off notice: "ignition-off" or "low-voltage". A low voltage
    // during an ignition shutdown makes it one that cannot be cancelled.
    void begin(const std::string& reason, const Settings& s);
    // Moves the sequence on: collects ended programs, kills one past its
    // limit, checks the ignition, starts the next step.
    void step(const Settings& s);
    // When step() is next due (Clock::time_point::max() when idle).
    Clock::time_point next_step() const;
    // idle, hooks, command, done.
    const char* state() const;
    const std::string& reason() const { return reason_; }
    // Kills a running program (morad stops).
    void abandon();

private:
    enum State { Idle, Hooks, Command, Done };
    void carry_on(const std::string& reason);
    bool still_going();
    void start_next(const Settings& s);
    void ignition_check();

    Health& health_;
    State state_ = Idle;
    std::string reason_;
    bool cancellable_ = false;
    bool cancelled_ = false;
    std::vector<std::string> hooks_;
    size_t next_hook_ = 0;
    pid_t pid_ = -1;
    std::string running_;
    Clock::time_point deadline_;
    Clock::time_point next_check_;
};

}  // namespace morad

#endif
