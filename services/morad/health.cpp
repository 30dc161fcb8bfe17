// SPDX-License-Identifier: MIT
#include "health.h"

#include <cstdio>

#include "log.h"
#include "mora.h"
#include "moracli.h"

namespace morad {

// Turns a library status into true or false, logs failures and keeps the lost mark that
// take_lost() clears.
bool Health::check(int rc, const char* what) {
    if (rc == MORA_OK)
        return true;
    if (rc == MORA_ERR_TIMEOUT || rc == MORA_ERR_BUSY) {
        // The exchange lets one thread alone see the change to lost, so later time-outs neither
        // log nor call on_lost.
        if (!lost_.exchange(true)) {
            svc::log(LOG_WARNING, "%s: the controller does not answer (%s)", what, moracli::status_name(rc).c_str());
            if (on_lost)
                on_lost();
        }
    } else {
        svc::log(LOG_ERR, "%s failed: %s (0x%08X)", what, moracli::status_name(rc).c_str(), unsigned(rc));
    }
    return false;
}

}  // namespace morad
