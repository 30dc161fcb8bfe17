// SPDX-License-Identifier: MIT
// Names of the controller settings that the tools take on their command
// lines (bus protocols of the channels and the J1708 port, and CAN bit
// rates), and of the library's status codes.
#ifndef TELK_TOOLS_SETTINGS_H
#define TELK_TOOLS_SETTINGS_H

#include <string>

#include "telk.h"

namespace telkmsg {

// "can", "j1939" or "obd2" (a CAN channel), "j1708" or "j1587" (the J1708
// port). False for any other word.
bool parse_channel_mode(const std::string& word, telk_mode* out);
bool parse_port_mode(const std::string& word, telk_mode* out);
const char* mode_name(telk_mode mode);

// A bit rate by its name ("250k", "1m", "83k") or in bit/s ("250000"),
// among the rates the controller knows. False for any other text.
bool parse_speed(const std::string& text, telk_can_speed* out);
const char* speed_name(telk_can_speed speed);
// All rate names, for usage texts: "10k, 20k, ...".
std::string speed_names();

// The library's status code by name and meaning, for failure messages:
// "TELK_ERR_PORT_OPEN: the device could not be opened ...";
// "TELK_STATUS_0x...: a status this tool does not know" for any other code.
std::string status_text(int rc);

}  // namespace telkmsg

#endif
