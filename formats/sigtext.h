// SPDX-License-Identifier: MIT
// Decoded signals as the tools print them, shared by telkdump --decode,
// telksig and telksend --encode.
//
// Readable form, one line after the frame's own line (two spaces first, so
// readers of candump logs skip it):
//
//   (1617181920.123456) can0 0CF00400#FF7DAF502DFFFFFF
//     EEC1: DriversDemandEnginePercentTorque 0 %, ActualEnginePercentTorque 50 %, EngineSpeed 1450 rpm
//
// A value description follows its value in parentheses, a J1939 value in
// its reserved ranges reads "not available" or "error", and a DM1 lists its
// trouble codes after the signals ("DTC SPN 100 FMI 3 OC 5").
//
// JSON form, one object per decoded frame:
//
//   {"t": 1617181920.123456, "channel": "can0", "id": 217056256, "message": "EEC1",
//    "signals": {"EngineSpeed": 1450, ...}, "status": {"EngineCoolantTemp": "not available"}}
//
// "status" is there only when some value is absent; a DM1 adds
// "dtcs": [{"spn": 100, "fmi": 3, "oc": 5, "cm": 1}, ...].
#ifndef SIGTEXT_H
#define SIGTEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "candump.h"
#include "telkmsg.h"
#include "telksig.h"

namespace sigtext {

// The database a tool decodes with: the J1939 catalogue if asked for, then
// the DBC files in order (a later file's message replaces an earlier one's).
// Prints every mistake the library reports to standard error as
// "PROGRAM: DIAGNOSTIC" and returns null if there was any.
telksig_db* load(const char* program, bool j1939, const std::vector<std::string>& dbc_files);

// One frame to decode: identifier, extended flag, data. J1939 records are
// given with the 29-bit identifier of their group (j1939_id()).
struct Frame {
    uint32_t id = 0;
    bool extended = false;
    uint8_t length = 0;
    const uint8_t* data = nullptr;
};

uint32_t j1939_id(uint32_t pgn, uint8_t priority, uint8_t source, uint8_t destination);

// The frame of a received CAN frame or J1939 record, with its interface
// name ("can0", not written when `channel` is null); false for the other
// protocols and remote frames. The frame points into the record.
bool frame_of(const telkmsg::Record& record, Frame* frame, std::string* channel);

// Decodes a frame; false if no message of the database matches it.
// `scratch` holds the values (reused from frame to frame, so that nothing is
// allocated per frame once it has grown).
struct Decoded {
    const telksig_message* message = nullptr;
    std::vector<telksig_value> values;
    size_t count = 0;
    std::vector<telksig_dtc> codes;  // DM1 only
    bool dm1 = false;
};
bool decode(const telksig_db* db, const Frame& frame, Decoded* out);

// The readable line (without its line end) and the JSON object.
std::string readable(const Decoded& d);
void append_readable(const Decoded& d, std::string* out);  // the same, appended
std::string json(const Decoded& d, candump::Timestamp t, const std::string& channel, uint32_t id);

// A number as short as it reads back exactly; integer signals of factor 1
// and offset 0 as their exact raw value.
std::string number(const telksig_value& v);
void append_number(const telksig_value& v, std::string* out);
std::string shortest(double v);

// Encodes NAME=VALUE assignments into the message called `message`. On
// failure returns false with the reason in *error.
bool encode(const telksig_db* db, const std::string& message, const std::vector<std::string>& assignments,
            std::vector<uint8_t>* data, const telksig_message** found, std::string* error);

// cansend notation of any length up to 64 bytes: 3 or 8 hex digits, '#',
// hex byte pairs; the identifier alone as it is written there.
std::string frame_text(uint32_t id, bool extended, const std::vector<uint8_t>& data);
std::string id_text(uint32_t id, bool extended);

}  // namespace sigtext

#endif
