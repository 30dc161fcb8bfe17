// SPDX-License-Identifier: MIT
// OBD-II service 0x01 over raw CAN frames: the request frames this program
// sends and the decoding of the answers it receives.
#ifndef CAN_DEMO_OBD2_QUERY_H
#define CAN_DEMO_OBD2_QUERY_H

#include <cstdio>

#include "telk.h"

namespace candemo {

enum : uint8_t {
    kPidSupported = 0x00,          // PIDs 0x01 to 0x20 supported
    kPidCoolantTemperature = 0x05,
    kPidEngineSpeed = 0x0C,
    kPidVehicleSpeed = 0x0D,
};

// Single-frame request for service 0x01 and the PID on channel 0, to the
// functional request identifier of the chosen format: 0x7DF (11-bit) or
// 0x18DB33F1 (29-bit).
telk_can_message_t request_frame(uint8_t pid, bool extended);

// Prints a positive service 0x01 answer (data byte 1 is 0x41) for one of
// the four PIDs; every other frame is ignored.
void decode_answer(const telk_can_message_t& frame, FILE* out);

}  // namespace candemo

#endif
