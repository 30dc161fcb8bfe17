// SPDX-License-Identifier: MIT
// Daemon logging: one line per message on standard error, led by the
// journal's priority prefix ("<3>" error ... "<7>" debug), which
// systemd-journald turns into the entry's priority and a terminal shows as
// it is. Lines are written whole, so threads never interleave within one.
#ifndef SERVICES_COMMON_LOG_H
#define SERVICES_COMMON_LOG_H

#include <syslog.h>

namespace svc {

// priority: LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG.
void log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Messages of a priority less urgent than this are dropped (default
// LOG_INFO).
void set_log_level(int priority);

}  // namespace svc

#endif
