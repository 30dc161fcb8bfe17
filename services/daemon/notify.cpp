// SPDX-License-Identifier: MIT
#include "notify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace svc {

void notify_ready(const char* status) {
    std::string message = "READY=1";
    if (status) message += std::string("\nSTATUS=") + status;
    sd_notify(0, message.c_str());
}

void notify_reloading() { sd_notify(0, "RELOADING=1"); }

void notify_stopping() { sd_notify(0, "STOPPING=1"); }

void notify_status(const char* status) { sd_notify(0, (std::string("STATUS=") + status).c_str()); }

void notify_watchdog() { sd_notify(0, "WATCHDOG=1"); }

uint64_t watchdog_usec() {
    uint64_t usec = 0;
    // 0 unset in the environment, 1 set; the variables stay for children
    // only if we keep them, and hooks have no business with them.
    if (sd_watchdog_enabled(0, &usec) <= 0) return 0;
    return usec;
}

}  // namespace svc
