// SPDX-License-Identifier: MIT
#include "wakeup.h"

#include "log.h"
#include "mora.h"

namespace morad {

bool set_wake_alarm(const Settings& s, Health& health) {
    if (s.wake_mode == "leave")
        return false;
    if (s.wake_mode == "off") {
        if (health.check(mora_alarm_wakeup_disable(), "switching the wake alarm off"))
            svc::log(LOG_INFO, "wake alarm off");
        return true;
    }
    mora_alarm_wakeup_time_t t{};
    t.week_day = uint8_t(s.wake_week_day);
    t.hour = uint8_t(s.wake_hour);
    t.minute = uint8_t(s.wake_minute);
    const mora_alarm_mode mode = s.wake_mode == "hourly"  ? MORA_ALARM_MODE_MINUTE
                                 : s.wake_mode == "daily" ? MORA_ALARM_MODE_HOUR_MINUTE
                                                          : MORA_ALARM_MODE_DAY_HOUR_MINUTE;
    if (health.check(mora_alarm_set_wakeup_time(t), "setting the wake time") &&
        health.check(mora_alarm_set_wakeup_mode(mode), "setting the wake mode") &&
        health.check(mora_alarm_wakeup_enable(), "enabling the wake alarm"))
        svc::log(LOG_INFO, "wake alarm set: %s at %02d:%02d UTC (week day %d)", s.wake_mode.c_str(), s.wake_hour,
                 s.wake_minute, s.wake_week_day);
    return true;
}

}  // namespace morad
