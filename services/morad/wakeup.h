// SPDX-License-Identifier: MIT
// The RTC wake alarm set before a shutdown, from [wakeup]: hourly at the
// minute, daily at HH:MM or weekly on a week day at HH:MM (UTC, the
// controller's time), or switched off as a wake-up source, or left alone.
#ifndef MORAD_WAKEUP_H
#define MORAD_WAKEUP_H

#include "health.h"
#include "settings.h"

namespace morad {

// True when it set something (so a controller reboot calls for it again).
bool set_wake_alarm(const Settings& s, Health& health);

}  // namespace morad

#endif
