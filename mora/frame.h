// SPDX-License-Identifier: MIT
// The call frame of the mora_* functions: the session state check and the
// frame of the functions served by direct port I/O.
#ifndef MORA_FRAME_H
#define MORA_FRAME_H

#include "ioport_commander.h"
#include "mora.h"
#include "os_mutex.h"

namespace frame {

// The check in front of every function but mora_init, mora_get_version and
// the two 12 V functions: MORA_ERR_NOT_INITIALIZED without a session,
// MORA_ERR_API_MODE in mode 1, MORA_OK otherwise.
int state_check();

// How long a port-I/O call waits for the I/O lock.
constexpr unsigned long kIOLockMs = 120;

// What a port-I/O call does when the I/O lock stays busy.
enum class WhenBusy { go_on, timeout, busy };

}  // namespace frame

// Creates the port-I/O backend on the first call that needs it; a failed
// set-up is not repeated within the session.
void ioport_check_init();
void ioport_init();
// Destroys the backend and the I/O lock (mora_deinit).
void ioport_deinit();

namespace frame {

// State check, the function's own argument check (arg_error, computed by the
// caller without side effects), the backend on first use, then call(backend)
// under the I/O lock.
template <typename Call>
int ioport(WhenBusy when_busy, int arg_error, Call call) {
    int rc = state_check();
    if (rc != MORA_OK)
        return rc;
    if (arg_error != MORA_OK)
        return arg_error;
    if (!ioport_op)
        return MORA_ERR_NOT_INITIALIZED;  // mode set from outside, no session
    try {
        ioport_check_init();
        MutexGuard hold(*ioport_op, kIOLockMs);
        if (!hold.held() && when_busy != WhenBusy::go_on)
            return when_busy == WhenBusy::timeout ? MORA_ERR_TIMEOUT : MORA_ERR_BUSY;
        if (!mora_ioport)
            return MORA_ERR_API_MODE;  // the backend could not even be created
        return call(*mora_ioport);
    } catch (...) {
        return MORA_ERR_BUSY;  // out of memory
    }
}

}  // namespace frame

#endif
