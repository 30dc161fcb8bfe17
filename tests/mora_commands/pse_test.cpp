// SPDX-License-Identifier: MIT
// Power-over-Ethernet ports through the public functions, against the
// simulated controller.
#include "exchange_table.h"

namespace {

using Poe = ControllerSession;

// The port is captured by value, as the returned call outlives this function's parameter. 77 lies
// outside the statuses 0 to 4 that the table expects, so it marks an output left untouched.
std::function<std::string()> detection(unsigned port) {
    return [port] {
        mora_pse_working_status s = mora_pse_working_status(77);
        return answer(mora_pse_get_working_status(port, &s), s);
    };
}

// Here too 77 stands apart from the expected results, which are 0, 3, 1000 and 1001.
std::function<std::string()> classification(unsigned port) {
    return [port] {
        mora_pse_classification c = mora_pse_classification(77);
        return answer(mora_pse_get_classification_status(port, &c), c);
    };
}

std::function<std::string()> power(unsigned port) {
    return [port] { char on = 7; return answer(mora_pse_get_power_status(port, &on), on); };
}

// Ports 0 to 3 are accepted and the port digit ends each command, as in PSDG2; port 4 is refused
// unsent.
TEST_F(Poe, DetectionAndClassTables) {
    // Detection codes are mapped, not passed through: 06 becomes 2 and 00 becomes 4. A single
    // digit counts only when it is the whole reply, so "4" reads like "04" but "4 1" is refused.
    // Class codes 00, 05 and 0a share the result 1000. Power is decided by the second character:
    // "01" and "11" are on, "10" is off, and a reply without a second character also reads as off
    // with MORA_OK.
    run_table(sim, {
        {"04", {"04"}, detection(2), {"PSDG2"}, "MORA_OK 0"},
        {"4", {"4"}, detection(0), {"PSDG0"}, "MORA_OK 0"},
        {"01", {"01"}, detection(1), {"PSDG1"}, "MORA_OK 1"},
        {"06", {"06"}, detection(3), {"PSDG3"}, "MORA_OK 2"},
        {"00", {"00"}, detection(0), {"PSDG0"}, "MORA_OK 4"},
        {"05", {"05"}, detection(0), {"PSDG0"}, "MORA_OK 3"},
        {"detection not a number", {"--"}, detection(0), {"PSDG0"}, "MORA_ERR_INVALID_REPLY 77"},
        {"detection after a blank", {" 4"}, detection(0), {"PSDG0"}, "MORA_ERR_INVALID_REPLY 77"},
        {"detection with a sign", {"-4"}, detection(0), {"PSDG0"}, "MORA_ERR_INVALID_REPLY 77"},
        {"one digit with more behind it", {"4 1"}, detection(0), {"PSDG0"}, "MORA_ERR_INVALID_REPLY 77"},
        {"class 06", {"06"}, classification(0), {"PSCG0"}, "MORA_OK 0"},
        {"class 07", {"07"}, classification(0), {"PSCG0"}, "MORA_OK 1001"},
        {"class 00", {"00"}, classification(0), {"PSCG0"}, "MORA_OK 1000"},
        {"class 05", {"05"}, classification(0), {"PSCG0"}, "MORA_OK 1000"},
        {"class 0a", {"0a"}, classification(1), {"PSCG1"}, "MORA_OK 1000"},
        {"class 03", {"03"}, classification(1), {"PSCG1"}, "MORA_OK 3"},
        {"power 01", {"01"}, power(0), {"PSPG0"}, "MORA_OK 1"},
        {"power 11", {"11"}, power(0), {"PSPG0"}, "MORA_OK 1"},
        {"power 10", {"10"}, power(0), {"PSPG0"}, "MORA_OK 0"},
        {"power with one character", {"1"}, power(0), {"PSPG0"}, "MORA_OK 0"},
        {"reset", {"OK"}, [] { return answer(mora_pse_reset(3)); }, {"PSER3"}, "MORA_OK"},
        {"reset port 4", {}, [] { return answer(mora_pse_reset(4)); }, {}, "MORA_ERR_OUT_OF_RANGE"},
    });
}

// The port is checked before the pointer, and nothing is sent.
TEST_F(Poe, PortBeforePointer) {
    // Port 4 with a null pointer breaks both rules and answers for the port; with port 0 or 3 only
    // the pointer is left to refuse. No outputs are passed to answer(), so the text is the status
    // name alone.
    run_table(sim, {
        {"port 4, null", {}, [] { return answer(mora_pse_get_working_status(4, nullptr)); }, {},
         "MORA_ERR_OUT_OF_RANGE"},
        {"port 0, null", {}, [] { return answer(mora_pse_get_working_status(0, nullptr)); }, {},
         "MORA_ERR_INVALID_PARAMETER"},
        {"class, port 4, null", {}, [] { return answer(mora_pse_get_classification_status(4, nullptr)); }, {},
         "MORA_ERR_OUT_OF_RANGE"},
        {"power, port 9, null", {}, [] { return answer(mora_pse_get_power_status(9, nullptr)); }, {},
         "MORA_ERR_OUT_OF_RANGE"},
        {"power, port 3, null", {}, [] { return answer(mora_pse_get_power_status(3, nullptr)); }, {},
         "MORA_ERR_INVALID_PARAMETER"},
    });
}

}  // namespace
