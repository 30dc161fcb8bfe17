// SPDX-License-Identifier: MIT
// The controller's ignition mode, which the flat interface does not carry:
// read and set through the session's commander, the library's exported
// C++ interface. The controller numbers the modes 1 and 2.
#include "moractl.h"

#include "mora_commander.h"

namespace moractl {

bool ignition_mode(moracli::Context& ctx, int* mode) {
    mora_ignition_mode m;
    int rc = mora ? mora->pm_get_ignition_mode(&m) : MORA_ERR_NOT_INITIALIZED;
    if (!ctx.optional("MORACommander::pm_get_ignition_mode", rc, "reading the ignition mode", "ignition_mode"))
        return false;
    *mode = m == MORA_IGNITION_MODE_1 ? 2 : 1;
    return true;
}

bool set_ignition_mode(moracli::Context& ctx, int mode) {
    if (!ctx.permits("MORACommander::pm_set_ignition_mode"))
        return false;
    int rc = mora ? mora->pm_set_ignition_mode(mode == 2 ? MORA_IGNITION_MODE_1 : MORA_IGNITION_MODE_0)
                  : MORA_ERR_NOT_INITIALIZED;
    return ctx.call("MORACommander::pm_set_ignition_mode", rc, "setting the ignition mode");
}

}  // namespace moractl
