// SPDX-License-Identifier: MIT
#include "settings.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace telkmsg {
namespace {

// Translates between the words a user types or reads and the library's mode, speed and status
// codes. Three constant tables hold the pairs, and the functions scan them from the top, in either
// direction, so a new entry in a table reaches its lookups and the speed list without further
// code. Parsers return false and leave the output unwritten when no row matches, while the naming
// functions fall back to a placeholder text.
struct ModeName {
    const char* name;
    telk_mode mode;
    bool port;  // a protocol of the J1708 port, not of a CAN channel
};

const ModeName kModes[] = {
    {"can", TELK_MODE_CAN, false},     {"j1939", TELK_MODE_J1939, false},
    {"obd2", TELK_MODE_OBD2, false},   {"j1708", TELK_MODE_J1708, true},
    {"j1587", TELK_MODE_J1587, true},
};

struct SpeedName {
    const char* name;
    // A number must match this exactly: 83333 selects the 83k row, 83000 selects none.
    long bps;
    telk_can_speed speed;
};

// In ascending order, so the usage text lists them that way.
const SpeedName kSpeeds[] = {
    {"10k", 10000, TELK_CAN_SPEED_10K},     {"20k", 20000, TELK_CAN_SPEED_20K},
    {"50k", 50000, TELK_CAN_SPEED_50K},     {"83k", 83333, TELK_CAN_SPEED_83K},
    {"100k", 100000, TELK_CAN_SPEED_100K},  {"125k", 125000, TELK_CAN_SPEED_125K},
    {"250k", 250000, TELK_CAN_SPEED_250K},  {"500k", 500000, TELK_CAN_SPEED_500K},
    {"615k", 615384, TELK_CAN_SPEED_615K},  {"666k", 666666, TELK_CAN_SPEED_666K},
    {"800k", 800000, TELK_CAN_SPEED_800K},  {"1m", 1000000, TELK_CAN_SPEED_1M},
};

// One row per status code; status_text() joins name and meaning as "NAME: meaning".
struct StatusText {
    int code;
    const char* name;
    const char* meaning;
};

const StatusText kStatuses[] = {
    {TELK_OK, "TELK_OK", "success"},
    {TELK_ERR_INVALID_PARAMETER, "TELK_ERR_INVALID_PARAMETER", "a required argument is missing"},
    {TELK_ERR_OUT_OF_RANGE, "TELK_ERR_OUT_OF_RANGE",
     "a value lies outside its range (channel, mode, identifier, length, priority, filter)"},
    {TELK_ERR_NOT_SUPPORTED, "TELK_ERR_NOT_SUPPORTED", "the operation is not supported"},
    {TELK_ERR_NOT_INITIALIZED, "TELK_ERR_NOT_INITIALIZED", "no session with the controller is open"},
    {TELK_ERR_API_MODE, "TELK_ERR_API_MODE", "the session is in the wrong API mode"},
    {TELK_ERR_ALREADY_INITIALIZED, "TELK_ERR_ALREADY_INITIALIZED", "a session is already open in this program"},
    {TELK_ERR_UNEXPECTED_REPLY, "TELK_ERR_UNEXPECTED_REPLY", "the controller's reply did not confirm the request"},
    {TELK_ERR_SEND_BUSY, "TELK_ERR_SEND_BUSY", "another request held the controller; try again"},
    {TELK_ERR_PORT_OPEN, "TELK_ERR_PORT_OPEN",
     "the device could not be opened or written (no such device, no access, or not a serial line)"},
    {TELK_ERR_NO_DATA, "TELK_ERR_NO_DATA", "no byte arrived in time"},
    {TELK_ERR_BUSY, "TELK_ERR_BUSY",
     "busy: another program uses the device, another request held the controller, or the transmit queue is full"},
    {TELK_ERR_TIMEOUT, "TELK_ERR_TIMEOUT",
     "the controller did not answer in time (is it powered, and is this its device?)"},
    {TELK_ERR_QUEUE_EMPTY, "TELK_ERR_QUEUE_EMPTY", "nothing has been received"},
};

bool parse_mode(const std::string& word, bool port, telk_mode* out) {
    // The port flag has to agree as well as the word, so "j1708" is refused for a CAN channel and
    // "can" for the J1708 port. Case is ignored.
    for (const ModeName& m : kModes)
        if (m.port == port && strcasecmp(word.c_str(), m.name) == 0) {
            *out = m.mode;
            return true;
        }
    return false;
}

}  // namespace

bool parse_channel_mode(const std::string& word, telk_mode* out) { return parse_mode(word, false, out); }
bool parse_port_mode(const std::string& word, telk_mode* out) { return parse_mode(word, true, out); }

const char* mode_name(telk_mode mode) {
    for (const ModeName& m : kModes)
        if (m.mode == mode)
            return m.name;
    return "?";
}

bool parse_speed(const std::string& text, telk_can_speed* out) {
    char* end = nullptr;
    long bps = std::strtol(text.c_str(), &end, 10);
    // Text counts as a number only if strtol consumed all of it. Empty text also leaves end at the
    // terminator, hence the separate test. For "500k", end stops at the k, so the names are
    // compared; a bare "500" is taken as 500 bps and matches nothing.
    bool numeric = !text.empty() && *end == '\0';
    for (const SpeedName& s : kSpeeds)
        if (numeric ? bps == s.bps : strcasecmp(text.c_str(), s.name) == 0) {
            *out = s.speed;
            return true;
        }
    return false;
}

const char* speed_name(telk_can_speed speed) {
    for (const SpeedName& s : kSpeeds)
        if (s.speed == speed)
            return s.name;
    return "unknown";
}

std::string speed_names() {
    std::string s;
    // The separator is chosen before the name is appended, so the first entry gets none: "10k,
    // 20k, 50k" and so on, in table order.
    for (const SpeedName& n : kSpeeds)
        s += (s.empty() ? "" : ", ") + std::string(n.name);
    return s;
}

std::string status_text(int rc) {
    for (const StatusText& s : kStatuses)
        if (s.code == rc)
            return std::string(s.name) + ": " + s.meaning;
    // An unlisted code is still shown, in hexadecimal so that it can be looked up. The cast prints
    // a negative code as its bit pattern: -1 becomes TELK_STATUS_0xFFFFFFFF, which fits the buffer
    // with its terminator.
    char name[32];
    std::snprintf(name, sizeof name, "TELK_STATUS_0x%08X", static_cast<unsigned>(rc));
    return std::string(name) + ": a status this tool does not know";
}

}  // namespace telkmsg
