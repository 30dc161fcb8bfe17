// SPDX-License-Identifier: MIT
// Everything the simulated system controller decides for itself where the
// host's line protocol leaves the choice to the controller's firmware: reply
// texts, error replies, value ranges, units, power-on state and timing. The
// library reads replies by position and scan format only; where it gives a
// meaning to a text (ON/OFF, '-', 'I', the notice forms) the values here
// follow it.
#ifndef MORA_SIM_CONTROLLER_CHOICES_H
#define MORA_SIM_CONTROLLER_CHOICES_H

#include <cstdint>

namespace morasim {
namespace choice {

// --- line ---------------------------------------------------------------------
// Commands end with a carriage return; a line feed ends one too (a host that
// sends CR LF is understood), and empty lines are ignored. Every line the
// controller sends (replies and notices) ends with kLineEnd.
constexpr const char* kLineEnd = "\n";
// A command longer than this is cut to it and answered with kErrUnknown.
constexpr unsigned kMaxCommandLength = 63;
// Commands are taken in the order they arrive and answered in that order: a
// late reply (a stall, a scripted delay) delays the replies behind it too.
// Bounded record of received command lines (the oldest are forgotten).
constexpr unsigned kHistoryLimit = 10000;

// --- replies -------------------------------------------------------------------
// "Hello" and every command that changes something answer kOk once done.
constexpr const char* kOk = "OK";
// A command word the controller does not know, or a known word whose
// arguments do not have the command's fixed form (wrong length, a non-digit):
// the controller could not read the command. The host repeats such commands
// once, which recovers a command garbled on the line.
constexpr const char* kErrUnknown = "ERR-C01";
// A well-formed command whose value the controller refuses (a month 13, a
// watchdog period 0, a SIM slot position switched off, ...).
constexpr const char* kErrRejected = "ERR-E03";
// A command for something this board does not have (a peripheral position
// marked '-', a wake-up source it lacks, PoE on a board without it).
constexpr const char* kErrNotSupported = "ERR-M10";
// The g-sensor and the pressure sensor when the board has none.
constexpr const char* kErrGsensorAbsent = "ERR-G02";
constexpr const char* kErrPsensorAbsent = "ERR-P02";

// Flag replies carry '1' / '0', and '-' where the board lacks the item.
// On/off state replies ("IGNG", "GSG", "PSG") are ON / OFF.
constexpr const char* kOn = "ON";
constexpr const char* kOff = "OFF";

// --- system information ----------------------------------------------------------
// "ATF1" answers "*PLF:<name>*", "ATF0" "*VER:<major>.<minor>*".
constexpr const char* kPlatformName = "SIMBOARD-12";  // at most 12 characters
constexpr int kFirmwareMajor = 1;
constexpr int kFirmwareMinor = 23;

// --- power ----------------------------------------------------------------------
// Power modes 1 to 3 ("MCBS" refuses others; "MCBG" answers two decimal
// digits). "MCVU<mode>" answers the volts per count of that mode's voltage
// divider as a decimal fraction.
constexpr int kPowerOnPowerMode = 3;
constexpr const char* kScaleReply[4] = {"", "0.01059", "0.01089", "0.01059"};
// Supply voltage at power-on, in counts of "MCVG" (12.708 V at 0.01059 V).
constexpr uint16_t kPowerOnVoltageCount = 0x04B0;
// Low-voltage protection per power mode: "MCPR<mode>" answers the lowest
// settable threshold, the highest, and the default, in that order; "MCPS"
// outside [lowest, highest] is refused; "MCPD" restores the default to both
// thresholds of the mode. Counts, as the voltage.
constexpr uint16_t kLvpLowest[4] = {0, 0x0320, 0x0320, 0x0320};   // ~8.5 V
constexpr uint16_t kLvpHighest[4] = {0, 0x0A00, 0x0A00, 0x0A00};  // ~27 V
constexpr uint16_t kLvpDefault[4] = {0, 0x043E, 0x043E, 0x043E};  // 11.5 V (11.83 V at the scale of mode 2)
// Ignition modes are 1 and 2 ("IGMS" refuses others); power-on mode 1.
// "MCUG<event>" / "MCUS<event>": delays kept for events 0 to kEventCount-1,
// in seconds; another event digit is refused.
constexpr unsigned kEventCount = 8;
// Wake-up sources are positions 0 to kWakeSourceCount-1 of the "WKMG" reply
// (the host uses 1 ignition, 2 WWAN modem, 3 g-sensor, 6 RTC alarm). Only
// ignition wake-up is enabled at power-on.
constexpr unsigned kWakeSourceCount = 8;
// "WKPG" at power-on: woken by ignition (code 0x20).
constexpr uint8_t kPowerOnWakeupCode = 0x20;
// "SDMG" answers one flag per shutdown mask (two). "WKMS" and "SDMS" with a
// position the board lacks (or beyond the row) answer kErrNotSupported. "MCAG" / "MCCG" answer
// two flags; power-on: alive mode off, AT mode on, both LVP protections on.

// --- power-off notices -------------------------------------------------------------
// "[00<index><text>" with index 00 for ignition off and 01 for low voltage:
// the controller sends the first when the ignition goes off, the second when
// the supply voltage falls below the post-boot threshold of the current
// power mode while post-boot protection is on (once per fall). The
// simulator only announces the power-off; it keeps serving.
constexpr const char* kIgnitionOffNotice = "[0000:IGNITION-OFF]";
constexpr const char* kLowVoltageNotice = "[0001:LOW-VOLTAGE]";

// --- real-time clock and wake alarm --------------------------------------------------
// The clock runs from the host's UTC time at power-on and keeps running
// through reboots. Week day 0 is Sunday at power-on; "RTCS" sets the week
// day along with the date, and it advances with the days from then. "RTCS"
// refuses a date that does not exist (day 0 included) or a year field above
// 99 (2099).
// "RTAS" stores the three alarm bytes exactly as given ("RTAG" reads them
// back); it refuses bytes whose encoded values are above 6, 23 and 59. The
// alarm bytes at power-on are 00 00 00 (no mode flag).

// --- watchdog ---------------------------------------------------------------------
// Period in seconds ("WDTS" refuses 0). "WDCG" answers the seconds left while
// the watchdog runs and the period while it is off. When the count reaches 0
// the controller would reset the host: the simulator counts the expiry and
// starts the next period.
constexpr uint16_t kPowerOnWatchdogPeriod = 60;

// --- peripherals -------------------------------------------------------------------
// "MCG" answers nine positions: 0 to 2 the switchable peripherals, 3 to 6
// nothing on this board ('-'), 7 and 8 SIM slot 0 and 1 selected. "MCS"
// switches 0 to 2 with 0 or 1; "MCS71" / "MCS81" select a slot; switching a
// slot off ("MCS70") is refused, since one slot is always selected. Power-on:
// every peripheral on, SIM slot 0, rear view 0, automatic rear view off.
constexpr unsigned kPeripheralTableLength = 9;

// --- g-sensor ---------------------------------------------------------------------
// Off at power-on. "GSV" answers 'V' and three 16-bit two's-complement counts
// (1/256 g each) while on, "I000000000000" while off. Resolution codes 0 to
// 3 ("GSRS" refuses others). Thresholds in counts of 1/16 g.
constexpr uint8_t kPowerOnResolution = 0;
constexpr uint8_t kPowerOnWakeupThreshold = 0x10;  // 1 g
constexpr uint8_t kPowerOnAlarmThreshold = 0x20;   // 2 g
constexpr int16_t kRestingZ = 256;                  // 1 g on the z axis
constexpr uint8_t kMaxResolution = 3;
// Alarm notices "[GI:xxxxyyyyzzzz]" (the three counts, four hex digits each)
// are on after "ARGI01" (any code other than 00), off after "ARGI00"; off at
// power-on. While they are on and the sensor is on, a new reading with an axis
// beyond the alarm threshold (|count| > 16 * threshold) is sent as a notice.

// --- pressure sensor -----------------------------------------------------------------
// Off at power-on. "PSPG" (without a port digit) answers 'P' and a 32-bit
// reading (1/4096 hPa), "PSTG" 'T' and a 16-bit reading (the host adds 42.5
// to reading / 480), both as 'I' alone while the sensor is off.
constexpr int32_t kPowerOnPressure = 1013 * 4096;
constexpr int16_t kPowerOnTemperature = -8400;  // 25.5 degrees as the host reads it

// --- PoE ---------------------------------------------------------------------------
// Ports 0 to 3; a port digit above 3 is refused. "PSDG<port>" answers the
// detection code and "PSCG<port>" the class code, two hex digits each;
// "PSPG<port>" answers two flags: a valid device detected, port powered.
// "PSER<port>" power-cycles the port (powered again at once when a valid
// device is detected). Power-on: a class 2 device on port 0, powered; the
// other ports empty (detection code 0, class 0).
constexpr unsigned kPoePorts = 4;
constexpr uint8_t kDetectionValid = 4;

// --- reboot ----------------------------------------------------------------------
// "ATWS" answers kOk, then the controller reboots; reboot() does the same
// without a command. While it reboots the controller answers nothing (lines
// are still recorded); then it comes back with the settings last saved by
// "EEUS" (the power-on settings if none were saved), the clock still
// running, and what it measures (voltage, ignition, readings, PoE devices)
// unchanged. "EEUL" loads the saved settings without a reboot.
constexpr unsigned kRebootSilentMs = 1000;

}  // namespace choice
}  // namespace morasim

#endif
