// SPDX-License-Identifier: MIT
// moractl: the box's platform controls from the command line: system
// information, power and ignition, low-voltage protection, delays, the
// real-time clock and wake alarm, the watchdog, peripherals, the sensors and
// the PoE ports, the board functions served by port I/O, and a monitor of
// the controller's notices.
//
//   moractl [-j | --json] SUBCOMMAND [ARGS...]
//
// Results are `name: value` lines, or one JSON object per line with -j.
// Each subcommand is a row of kSubcommands below and one function in the
// file of its group (moractl.h); the frame (moracli.h) parses the common
// options, checks the words, opens and closes the session, prints the
// results and the failures. The platform service, morad, runs the same
// table for the moractl that reaches the controller through it
// (moractl_main.cpp).
#include "moracli.h"
#include "moractl.h"

using moracli::Context;

namespace {

// ---- info -----------------------------------------------------------------

void show_info(Context& ctx) {
    // The library function receives the array without a length, so the size here must cover the
    // longest name it can write and the terminator. The same holds for the three buffers below;
    // check the library's header before making one smaller.
    char text[64] = {};
    // MORA_CALL first asks permits() with the function's name, then calls it and hands the status
    // to ctx.call(). The name contains "get" as a whole word, so a caller that may only read
    // passes. A failure is reported and leaves this field out, but the reads after it still run:
    // the record then holds the fields that worked, and the exit status becomes 1.
    if (MORA_CALL(ctx, "reading the platform name", mora_get_platform_name, text))
        ctx.out.text("platform", text);
    char firmware[16] = {};
    // Here too "get" stands between underscores, in the middle of the name, which is enough for
    // only_reads(). The four reads are independent, so their order settles just the order of the
    // fields in the record.
    if (MORA_CALL(ctx, "reading the controller firmware version", mora_firmware_get_version, firmware))
        ctx.out.text("firmware", firmware);
    char library[24] = {};
    if (MORA_CALL(ctx, "reading the library version", mora_get_version, library))
        ctx.out.text("library", library);
    char serial[64] = {};
    // A platform without a serial number is not a failure: optional() records device_serial as
    // unsupported and answers false, so the text() call is skipped and the field appears once. It
    // prints as "device_serial: unsupported", or as null in JSON, and the exit status stays 0.
    // Both places must use the same field name, or the record would change its keys with the
    // platform. Any other error is reported by call() and leaves the field out.
    if (MORA_OPTIONAL(ctx, "reading the device serial number", "device_serial", mora_get_device_serial_number,
                      serial))
        ctx.out.text("device_serial", serial);
}

int cmd_info(Context& ctx) {
    // The words are checked before the session opens, so "info x" prints the complaint and the
    // usage and answers 2 without calling mora_init. With no words, in_session opens the session
    // and runs show_info, and answers 0 even if opening or a read failed; run_words then sees
    // ctx.failed and makes it 1. The capture by reference is sound because the lambda runs before
    // in_session returns.
    return moracli::in_session(ctx, ctx.count() == 0, "no arguments expected", [&] { show_info(ctx); });
}

// ---- the table --------------------------------------------------------------------

const moracli::Subcommand kSubcommands[] = {
    {"info", "", "platform name, firmware and library versions, serial number",
     "Prints the platform name, the controller firmware version, the library version and the\n"
     "device serial number (unsupported where the platform has none).",
     cmd_info},
    {"power", "[status | mode 1-3 | alive on|off | at on|off | off]",
     "supply voltage, power mode and status, ignition, last wake-up source",
     "status (the default) prints the supply voltage in volts, the power mode, the power status,\n"
     "the ignition state and mode, the last wake-up source and the alive and AT modes.\n"
     "mode sets the power mode; alive and at switch the two modes; off switches the system off.",
     moractl::cmd_power},
    {"ignition", "[status | wakeup on|off | mode 1|2]", "ignition state, mode and wake-up",
     "status (the default) prints the ignition state, the controller's ignition mode (1 or 2) and\n"
     "whether the ignition wakes the system; wakeup and mode change them.",
     moractl::cmd_ignition},
    {"rtc", "[get | set ISO-DATE-TIME | sync]", "the controller's real-time clock",
     "get (the default) prints the clock; set takes YYYY-MM-DDTHH:MM[:SS]; sync sets the clock\n"
     "from the system clock, in UTC. The week day is computed from the date, 0 for Sunday.",
     moractl::cmd_rtc},
    {"alarm", "[get | set HH:MM [WEEK-DAY] | mode none|hourly|daily|weekday | enable | disable]",
     "the wake alarm",
     "get (the default) prints the wake time, its week day, the mode and whether the alarm wakes\n"
     "the system. set keeps the stored week day unless one (0 to 6) is given. The mode says what\n"
     "must match: nothing, the minute (hourly), hour and minute (daily), or the week day too.",
     moractl::cmd_alarm},
    {"watchdog", "[status | enable | disable | trigger | set SECONDS]", "the hardware watchdog",
     "status (the default) prints the period and the watchdog's current time, in seconds.",
     moractl::cmd_watchdog},
    {"peripheral",
     "[status | on ID | off ID | sim 0|1 | rearview 0|1 | auto-rearview on|off | wwan-wakeup on|off | reset-usb]",
     "peripheral power, SIM slot, rear view, WWAN wake-up, USB reset",
     "status (the default) prints the power of peripherals 0 to 2 (unsupported where the board has\n"
     "none), the selected SIM slot, the rear-view source, the automatic rear view and the WWAN\n"
     "wake-up.",
     moractl::cmd_peripheral},
    {"gsensor",
     "[read | status | threshold [wakeup|alarm MILLI-G] | enable | disable | wakeup on|off | resolution CODE]",
     "the motion sensor",
     "read (the default) prints the acceleration in thousandths of g; threshold prints or sets the\n"
     "wake-up threshold (62 to 15999) and the alarm threshold (2000 to 15000) in thousandths of g.",
     moractl::cmd_gsensor},
    {"psensor", "[read | enable | disable]", "the pressure sensor",
     "read (the default) prints whether the sensor is on, the pressure and the sensor's temperature.",
     moractl::cmd_psensor},
    {"poe", "[PORT [reset]]", "the Power-over-Ethernet ports",
     "Prints the detection state, class and power of each port (0 to 3) or of one, one record per\n"
     "port; reset power-cycles a port.",
     moractl::cmd_poe},
    {"lvp", "[status | preboot on|off | postboot on|off | preboot-threshold V | postboot-threshold V | reset]",
     "low-voltage protection",
     "status (the default) prints the two protections, their thresholds in volts and the range the\n"
     "controller reports for the current power mode; reset restores the default thresholds.",
     moractl::cmd_lvp},
    {"delay", "[status | force on|off | shutdown [DELAY] | event EVENT [DELAY]]", "forced shutdown and event delays",
     "status (the default) prints whether the forced shutdown is on and its delay; shutdown and\n"
     "event read or set a delay, in the controller's units.",
     moractl::cmd_delay},
    {"dio", "[read | write PIN 0|1]", "digital inputs and outputs (needs root)",
     "read (the default) prints the levels of the digital inputs and outputs 0 to 3; write drives\n"
     "an output. Served by port I/O on the board, which needs root.",
     moractl::cmd_dio},
    {"voice", "[get | set 0|1|2]", "the voice-input selector (needs root)",
     "get (the default) prints the selected voice input; set selects one. Needs root.", moractl::cmd_voice},
    {"temp", "", "board and processor temperatures (needs root)",
     "Prints the board temperature and the processor temperature in degrees Celsius. Needs root;\n"
     "the processor temperature also needs the msr module (/dev/cpu/0/msr).",
     moractl::cmd_temp},
    {"eeprom", "[read OFFSET [LENGTH] | write OFFSET HEX | dump]", "the 256-byte user EEPROM (needs root)",
     "read prints LENGTH bytes (default 1) from OFFSET like xxd; write stores the bytes given as\n"
     "hexadecimal digits from OFFSET; dump (the default) prints the whole EEPROM like i2cdump.\n"
     "Offsets are decimal or 0x hexadecimal. Writing costs about 0.1 s a byte and a dump about\n"
     "14 s (the bus is polled every 50 ms). Needs root.",
     moractl::cmd_eeprom},
    {"monitor", "", "print power-off notices and g-sensor alarm samples until Ctrl-C",
     "Prints one line per notice as it arrives, with a time stamp: ignition and low-voltage\n"
     "power-off notices and g-sensor alarm samples (thousandths of g). It switches the controller's\n"
     "alarm notices on for its run and off again when it stops (SIGINT or SIGTERM, exit 0).\n"
     "Notices of different kinds that arrive within a few milliseconds may be printed in either order.\n"
     "It asks the controller every second whether it answers, and says on standard error when the\n"
     "line to the controller is lost (the controller reboots, or its device went) and when it is back.",
     moractl::cmd_monitor},
};

}  // namespace

// The way to the table from outside: kSubcommands has internal linkage, so code elsewhere reaches
// the rows through the Tool returned here and passes it to run_words or chosen_subcommand.
const moracli::Tool& moractl::tool() {
    // Built on the first call and kept until the program ends, so the reference and the row
    // pointers that chosen_subcommand takes from it stay valid. The values follow the order of
    // Tool's fields: program, description, table, count. The count comes from the array itself, so
    // a new row is picked up without a change here. Rows are searched from the top and listed by
    // the help in the same order; two rows with one name would leave the second out of reach. The
    // description ends without a newline because print_help adds it.
    static const moracli::Tool t{"moractl",
                                 "Platform controls of the box through its system controller. While the platform\n"
                                 "service morad runs, it holds the controller and moractl goes through it\n"
                                 "(--socket PATH names its socket; default /run/morad/morad.sock).",
                                 kSubcommands, sizeof kSubcommands / sizeof kSubcommands[0]};
    return t;
}
