// SPDX-License-Identifier: MIT
// What the simulated system controller knows: the board it sits on, the
// settings it keeps (those a reboot resets to the saved copy), and what it
// measures. Values are in the controller's own units and encodings (counts,
// controller mode numbers, raw alarm bytes), as they travel on the line.
#ifndef MORA_SIM_CONTROLLER_STATE_H
#define MORA_SIM_CONTROLLER_STATE_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller_choices.h"

namespace morasim {

// The board: what exists. Missing items answer '-' in their tables, or the
// matching error reply.
struct Board {
    std::string platform_name = choice::kPlatformName;
    int firmware_major = choice::kFirmwareMajor;
    int firmware_minor = choice::kFirmwareMinor;
    std::array<bool, 3> peripherals{{true, true, true}};
    bool sim_switch = true;
    // Wake-up sources the board has: ignition, WWAN modem, g-sensor, RTC alarm.
    std::array<bool, choice::kWakeSourceCount> wake_sources{{false, true, true, true, false, false, true, false}};
    std::array<bool, 2> shutdown_masks{{true, true}};
    bool gsensor = true;
    bool psensor = true;
    bool poe = true;
};

// Settings the controller keeps in its memory; "EEUS" saves them, "EEUL" and
// a reboot restore the saved copy.
struct Settings {
    int power_mode = choice::kPowerOnPowerMode;  // 1 to 3
    std::array<std::string, 4> scale_reply{{choice::kScaleReply[0], choice::kScaleReply[1],
                                            choice::kScaleReply[2], choice::kScaleReply[3]}};
    int ignition_mode = 1;  // controller numbering: 1 or 2
    std::array<bool, choice::kWakeSourceCount> wake_enabled{{false, true, false, false, false, false, false, false}};
    bool power_off_alarm = false;
    std::array<bool, 2> shutdown_mask{{false, false}};
    bool alive_mode = false;
    bool at_mode = true;
    std::array<uint16_t, choice::kEventCount> event_delay{};
    // Low-voltage thresholds per power mode (index 1 to 3): pre-boot, post-boot.
    std::array<std::array<uint16_t, 2>, 4> lvp_threshold{};
    bool lvp_preboot = true;
    bool lvp_postboot = true;
    bool force_shutdown = false;
    uint16_t force_shutdown_delay = 30;
    std::array<uint8_t, 3> wake_alarm{};  // day, hour, minute bytes as stored
    bool watchdog_enabled = false;
    uint16_t watchdog_period = choice::kPowerOnWatchdogPeriod;
    std::array<bool, 3> peripheral_power{{true, true, true}};
    int sim_slot = 0;
    int rearview = 0;
    bool auto_rearview = false;
    bool gsensor_on = false;
    uint8_t gsensor_resolution = choice::kPowerOnResolution;
    uint8_t gsensor_wakeup_threshold = choice::kPowerOnWakeupThreshold;
    uint8_t gsensor_alarm_threshold = choice::kPowerOnAlarmThreshold;
    bool alarm_notices = false;
    bool psensor_on = false;

    Settings() {
        for (int m = 1; m <= 3; ++m)
            lvp_threshold[m] = {{choice::kLvpDefault[m], choice::kLvpDefault[m]}};
    }
};

struct PoePort {
    uint8_t detection = 0;  // controller detection code
    uint8_t cls = 0;        // controller class code
    bool powered = false;
};

// What the controller measures and what happened to it; a reboot keeps these.
struct Measured {
    uint16_t voltage_count = choice::kPowerOnVoltageCount;
    bool ignition = true;
    uint8_t wakeup_code = choice::kPowerOnWakeupCode;
    std::array<int16_t, 3> acceleration{{0, 0, choice::kRestingZ}};
    int32_t pressure = choice::kPowerOnPressure;
    int16_t temperature = choice::kPowerOnTemperature;
    std::array<PoePort, choice::kPoePorts> poe{{{choice::kDetectionValid, 2, true}, {}, {}, {}}};
    // Counters of what the controller did for the host.
    unsigned power_off_requests = 0;  // "ATPO"
    unsigned usb_resets = 0;          // "USBR"
    unsigned watchdog_expiries = 0;
    unsigned reboots = 0;
};

struct State {
    Board board;
    Settings settings;
    Measured measured;
};

// The count "MCVG" answers for a supply of `volts` at the power mode's
// scale, rounded to the nearest count.
inline uint16_t voltage_count(const State& s, double volts) {
    double scale = std::atof(s.settings.scale_reply[size_t(s.settings.power_mode)].c_str());
    double count = scale > 0 && volts > 0 ? volts / scale + 0.5 : 0;
    return uint16_t(count > 0xFFFF ? 0xFFFF : count);
}

}  // namespace morasim

#endif
