// SPDX-License-Identifier: MIT
// The system clock and the controller's real-time clock, which keeps UTC.
// An unsynchronised system clock is set from the RTC at start; while the
// system clock is synchronised (NTP), the RTC is written from it at start,
// every rtc_interval and before a shutdown. Both the check and the setter
// are settings, so that nothing but the configured programs is used.
#ifndef MORAD_CLOCK_H
#define MORAD_CLOCK_H

#include "health.h"
#include "settings.h"

namespace morad {

class Clock {
public:
    explicit Clock(Health& health) : health_(health) {}

    void start(const Settings& s);
    // Writes the RTC when the system clock is synchronised; `when` says why
    // in the log ("periodic", "before shutdown").
    void keep(const Settings& s, const char* when);

private:
    bool synchronized(const Settings& s);
    void set_system_clock(const Settings& s);
    Health& health_;
};

}  // namespace morad

#endif
