// SPDX-License-Identifier: MIT
#include "watchdog.h"

#include "log.h"
#include "mora.h"

namespace morad {

bool Watchdog::arm(const Settings& s) {
    armed_ = false;
    period_ = unsigned(s.watchdog_timeout);
    if (!health_.check(mora_watchdog_set_time(static_cast<unsigned short>(period_)), "setting the watchdog period") ||
        !health_.check(mora_watchdog_enable(), "enabling the watchdog") ||
        !health_.check(mora_watchdog_trigger(), "triggering the watchdog"))
        return false;
    armed_ = true;
    last_ = std::chrono::steady_clock::now();
    svc::log(LOG_INFO, "watchdog armed: %u s, triggered every %.1f s", period_, s.trigger_interval());
    return true;
}

bool Watchdog::trigger() {
    if (!armed_)
        return false;
    using namespace std::chrono;
    const double since = duration<double>(steady_clock::now() - last_).count();
    unsigned short left = 0;
    if (!health_.check(mora_watchdog_get_current_time(&left), "reading the watchdog"))
        return false;
    if (since >= 1.5 && left >= period_) {
        svc::log(LOG_WARNING, "the controller's watchdog is off (it has restarted): applying the settings again");
        armed_ = false;
        return false;
    }
    if (!health_.check(mora_watchdog_trigger(), "triggering the watchdog"))
        return false;
    last_ = steady_clock::now();
    return true;
}

void Watchdog::disarm(bool leave_armed) {
    if (!armed_)
        return;
    if (leave_armed) {
        svc::log(LOG_NOTICE, "watchdog left armed (%u s)", period_);
        return;
    }
    if (health_.check(mora_watchdog_disable(), "disabling the watchdog"))
        svc::log(LOG_INFO, "watchdog disarmed");
    armed_ = false;
}

}  // namespace morad
