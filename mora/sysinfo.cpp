// SPDX-License-Identifier: MIT
// System information and firmware: the platform name and the controller's
// firmware version, the controller's default settings, its reset, and the
// system's power-off.
#include <cstdio>
#include <cstring>

#include "at_ops.h"

using namespace atops;

namespace {

constexpr Command kPlatformName{"%s\r", "ATF1", kRead};
constexpr Command kFirmwareVersion{"%s\r", "ATF0", kRead};
constexpr Command kLoadDefault{"%s\r", "EEUL", {2000, 500}};
constexpr Command kSaveDefault{"%s\r", "EEUS", {2000, 500}};
constexpr Command kReset{"%s\r", "ATWS", {120, 500}};
constexpr Command kPowerOff{"%s\r", "ATPO", {120, 500}};

constexpr size_t kNameSize = 16;     // the caller's platform-name buffer
constexpr size_t kVersionSize = 16;  // the caller's version buffer

}  // namespace

int MORASerialPortATCommander::get_platform_name(char* name) {
    ATLine reply;
    if (int rc = query(*this, name, reply, kPlatformName))
        return rc;
    // The name is the run of up to 12 non-blank characters after *PLF:; a
    // shorter name brings the closing asterisk into the run, and it is no
    // part of the name.
    char found[kNameSize] = {};
    if (std::sscanf(reply, "*PLF:%12s", found) != 1)
        return MORA_ERR_INVALID_REPLY;
    if (char* star = std::strchr(found, '*'))
        *star = '\0';
    std::memset(name, 0, kNameSize);
    std::memcpy(name, found, std::strlen(found));
    return MORA_OK;
}

int MORASerialPortATCommander::firwmare_get_version(char* version) {
    ATLine reply;
    if (int rc = query(*this, version, reply, kFirmwareVersion))
        return rc;
    int major, minor;
    if (std::sscanf(reply, "*VER:%3d.%3d", &major, &minor) != 2)
        return MORA_ERR_INVALID_REPLY;
    std::snprintf(version, kVersionSize, "%03d.%03d", major, minor);
    return MORA_OK;
}

// The controller keeps no serial numbers or board version; these answer so
// in any state.
int MORASerialPortATCommander::get_device_serial_number(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORASerialPortATCommander::get_pcb_version(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORASerialPortATCommander::get_cpu_serial_number(char*) { return MORA_ERR_NOT_SUPPORTED; }

int MORASerialPortATCommander::firmware_load_default() { return order(*this, MORA_OK, kLoadDefault); }
int MORASerialPortATCommander::firmware_save_default() { return order(*this, MORA_OK, kSaveDefault); }
int MORASerialPortATCommander::firmware_reset() { return order(*this, MORA_OK, kReset); }
int MORASerialPortATCommander::pm_power_off() { return order(*this, MORA_OK, kPowerOff); }
