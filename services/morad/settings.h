// SPDX-License-Identifier: MIT
// morad's configuration, /etc/telematics-kit/morad.toml: one table per
// duty. Every key has a default, so an absent file is a working setup; the
// defaults never act on the host morad runs on (no shutdown command, the
// clocks left alone), so that a trial run on a desk computer is harmless.
// The packaged file names the real ones.
#ifndef MORAD_SETTINGS_H
#define MORAD_SETTINGS_H

#include <string>
#include <vector>

#include "connections.h"

namespace morad {

constexpr const char* kDefaultConfig = "/etc/telematics-kit/morad.toml";

// An event delay morad keeps on the controller. With `set` false it is only
// read at start and checked against the room the shutdown needs.
struct EventDelay {
    int event = 0;
    long long delay = 0;
    bool set = false;
};

struct Settings {
    // [shutdown]
    std::string hooks = "/etc/telematics-kit/morad.d";
    double hook_limit = 30;                                // seconds a hook may run
    std::vector<std::string> command;                      // empty: none (the hooks only)
    double command_room = 30;                              // seconds the shutdown command needs
    bool cancel_on_ignition = true;

    // [controller]
    long long force_shutdown_delay = -1;  // -1: read and check only
    std::vector<EventDelay> event_delays;

    // [watchdog]
    bool watchdog = true;
    int watchdog_timeout = 60;  // seconds, the controller's period
    double watchdog_interval = 0;  // 0: a third of the time-out
    bool leave_armed = false;

    // [clock]
    bool clock = false;
    std::vector<std::string> set_clock;      // empty: clock_settime
    std::vector<std::string> synchronized;  // empty: the kernel's own state (adjtimex)
    double rtc_interval = 3600;             // seconds between RTC writes; 0: start and shutdown only

    // [wakeup]
    std::string wake_mode = "leave";  // leave, off, hourly, daily, weekly
    int wake_hour = 3;
    int wake_minute = 0;
    int wake_week_day = 0;

    // [socket]
    std::string socket = "/run/morad/morad.sock";
    std::string group = "mora";
    std::string admin_group = "mora-admin";
    // Connections at once, of one user, and the seconds one that is not a
    // monitor may go without a request.
    svc::ConnectionLimits limits{64, 8, 60};

    // The trigger period of the controller's watchdog, in seconds.
    double trigger_interval() const {
        return watchdog_interval > 0 ? watchdog_interval : watchdog_timeout / 3.0;
    }
};

// Reads the file into *out (defaults for what it leaves out). False with
// error "FILE:LINE: what" on a mistake; *out is then unchanged. A missing
// file is a mistake unless missing_ok, which keeps the defaults.
bool read_settings(const std::string& path, bool missing_ok, Settings* out, std::string& error);

}  // namespace morad

#endif
