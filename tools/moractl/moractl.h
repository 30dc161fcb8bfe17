// SPDX-License-Identifier: MIT
// moractl's subcommands, one function each, in files by group of families
// as the library has them: power, ignition, low-voltage protection and
// delays (moractl_power.cpp); clock, wake alarm and watchdog
// (moractl_clock.cpp); peripherals, sensors and PoE (moractl_peripheral.cpp);
// the board functions served by port I/O (moractl_board.cpp); the monitor
// of the controller's notices (moractl_monitor.cpp). The table that names
// them, with their usage and help, is in moractl.cpp.
#ifndef MORACTL_H
#define MORACTL_H

#include "moracli.h"

namespace moractl {

// The frame's pieces every subcommand file uses.
using moracli::Context;
using moracli::alone;
using moracli::in_session;
using moracli::is_default;
using moracli::show;
using moracli::unknown_action;
using moracli::with_value;

int cmd_power(Context& ctx);
int cmd_ignition(Context& ctx);
int cmd_lvp(Context& ctx);
int cmd_delay(Context& ctx);

int cmd_rtc(Context& ctx);
int cmd_alarm(Context& ctx);
int cmd_watchdog(Context& ctx);

int cmd_peripheral(Context& ctx);
int cmd_gsensor(Context& ctx);
int cmd_psensor(Context& ctx);
int cmd_poe(Context& ctx);

// The board functions served by direct port I/O.
int cmd_dio(Context& ctx);
int cmd_voice(Context& ctx);
int cmd_temp(Context& ctx);
int cmd_eeprom(Context& ctx);

// moractl monitor: prints power-off notices and g-sensor alarm samples as
// they arrive until SIGINT or SIGTERM.
int cmd_monitor(Context& ctx);
// One notice as the monitor prints it: the time stamp, the event
// (ignition_poweroff, lvp_poweroff, gsensor_alarm) and a sample's values.
void print_notice(Context& ctx, const std::string& stamp, const std::string& event, const mora_gsensor_value_t* v);

// The table of subcommands (moractl.cpp).
const moracli::Tool& tool();

// The controller's ignition mode (1 or 2), read and set through the session's
// commander, which the flat interface does not carry (moractl_ignition.cpp);
// failures are reported through ctx.
bool ignition_mode(Context& ctx, int* mode);
bool set_ignition_mode(Context& ctx, int mode);

}  // namespace moractl

#endif
