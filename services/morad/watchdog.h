// SPDX-License-Identifier: MIT
// The controller's watchdog: armed with the configured period, triggered
// from morad's main loop well inside it (so a hung morad lets it expire),
// disarmed on a clean stop unless configured to stay armed.
#ifndef MORAD_WATCHDOG_H
#define MORAD_WATCHDOG_H

#include <chrono>

#include "health.h"
#include "settings.h"

namespace morad {

class Watchdog {
public:
    explicit Watchdog(Health& health) : health_(health) {}

    // Sets the period, enables and triggers it; false on a failure (logged).
    bool arm(const Settings& s);
    // Before each trigger it reads the time left: a controller that still
    // runs the watchdog shows less than the period once a second or more
    // has passed, one that has rebooted shows the whole period (its
    // watchdog is off). False when the watchdog was found off, or the
    // trigger failed: the caller applies its settings again.
    bool trigger();
    // Disables it (unless leave_armed); logs what it did.
    void disarm(bool leave_armed);
    bool armed() const { return armed_; }
    unsigned period() const { return period_; }

private:
    Health& health_;
    bool armed_ = false;
    unsigned period_ = 0;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace morad

#endif
