// SPDX-License-Identifier: MIT
// Power-over-Ethernet ports 0 to 3 of the power-sourcing controller behind
// the system controller: detection state, class, power, reset. The port
// travels as one decimal digit and is checked before the output pointer.
#include "at_ops.h"

using namespace atops;

namespace {

// The PoE controller writes its codes with one or two digits.
constexpr HexQuery kDetection{{"%s%01d\r", "PSDG", kRead}, 2, 1};
constexpr HexQuery kClass{{"%s%01d\r", "PSCG", kRead}, 2, 1};
// The port digit must stay in this format, because psensor.cpp sends PSPG without one to ask for
// the pressure. The flag is the second character of the reply.
constexpr FlagQuery kPower{{"%s%01d\r", "PSPG", kRead}, 1, FlagRule::One};
constexpr Command kReset{"%s%01d\r", "PSER", kRead};

// Shared by the three getters, which call it before their exchange. The port is unsigned, so the
// upper bound alone keeps it within 0 to 3.
int port_checks(const MORASerialPortATCommander& c, unsigned int port, const void* output) {
    return checks(c, within(port <= 3), need(output));
}

// Codes without a case, such as 2, 3 or 5, become MORA_PSE_WORKING_STATUS_3, so an unfamiliar code
// is not reported as an error.
mora_pse_working_status working_status(unsigned int code) {
    switch (code) {
    case 0: return MORA_PSE_WORKING_STATUS_4;
    case 1: return MORA_PSE_WORKING_STATUS_1;
    case 4: return MORA_PSE_WORKING_STATUS_0;
    case 6: return MORA_PSE_WORKING_STATUS_2;
    default: return MORA_PSE_WORKING_STATUS_3;
    }
}

mora_pse_classification classification(unsigned int code) {
    // Codes 1 to 4 are cast straight to the enumeration, so its values 1 to 4 must keep matching
    // the controller's codes.
    if (code >= 1 && code <= 4)
        return static_cast<mora_pse_classification>(code);
    // Class 0 arrives as code 6, while code 0 falls through to MORA_PSE_CLASS_UNKNOWN, as do 5 and
    // everything above 7.
    if (code == 6)
        return MORA_PSE_CLASS_0;
    return code == 7 ? MORA_PSE_CLASS_CODE_7 : MORA_PSE_CLASS_UNKNOWN;
}

}  // namespace

int MORASerialPortATCommander::pse_get_working_status(unsigned int port, mora_pse_working_status* status) {
    int rc = port_checks(*this, port, status);
    return rc != MORA_OK ? rc : read_hex_checked(*this, kDetection, [&](unsigned int code) {
        *status = working_status(code);
        return MORA_OK;
    }, int(port));
}

int MORASerialPortATCommander::pse_get_classification_status(unsigned int port, mora_pse_classification* cls) {
    int rc = port_checks(*this, port, cls);
    return rc != MORA_OK ? rc : read_hex_checked(*this, kClass, [&](unsigned int code) {
        *cls = classification(code);
        return MORA_OK;
    }, int(port));
}

int MORASerialPortATCommander::pse_get_power_status(unsigned int port, char* on) {
    int rc = port_checks(*this, port, on);
    // The flag's position is passed explicitly, ahead of the output; the port follows as the
    // command's digit.
    return rc != MORA_OK ? rc : read_flag_at(*this, kPower, kPower.position, on, int(port));
}

int MORASerialPortATCommander::pse_reset(unsigned int port) {
    return order(*this, within(port <= 3), kReset, int(port));
}
