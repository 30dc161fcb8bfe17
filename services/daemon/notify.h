// SPDX-License-Identifier: MIT
// Service-manager notices through libsystemd's sd_notify: readiness,
// reloading, stopping, a status line and the service watchdog's keep-alive.
// Without NOTIFY_SOCKET (not started by systemd) each call does nothing.
#ifndef SERVICES_COMMON_NOTIFY_H
#define SERVICES_COMMON_NOTIFY_H

#include <cstdint>

namespace svc {

void notify_ready(const char* status = nullptr);
void notify_reloading();
void notify_stopping();
void notify_status(const char* status);
void notify_watchdog();

// The service watchdog's time-out in microseconds (WatchdogSec), 0 when
// the manager asked for none. Keep-alives are due at half of it at most.
uint64_t watchdog_usec();

}  // namespace svc

#endif
