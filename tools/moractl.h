// SPDX-License-Identifier: MIT
// The parts of moractl that live in files of their own: the monitor of the
// controller's notices (moractl_monitor.cpp), the ignition mode, which the
// library offers on its commander only (moractl_ignition.cpp), and the board
// functions served by port I/O (moractl_board.cpp).
#ifndef MORACTL_H
#define MORACTL_H

#include "moracli.h"

namespace moractl {

// moractl monitor: prints power-off notices and g-sensor alarm samples as
// they arrive until SIGINT or SIGTERM.
int cmd_monitor(moracli::Context& ctx);

// The controller's ignition mode (1 or 2), read and set through the session's
// commander; failures are reported through ctx.
bool ignition_mode(moracli::Context& ctx, int* mode);
bool set_ignition_mode(moracli::Context& ctx, int mode);

// The board functions served by direct port I/O (moractl_board.cpp).
int cmd_dio(moracli::Context& ctx);
int cmd_voice(moracli::Context& ctx);
int cmd_temp(moracli::Context& ctx);
int cmd_eeprom(moracli::Context& ctx);

}  // namespace moractl

#endif
