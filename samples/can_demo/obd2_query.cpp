// SPDX-License-Identifier: MIT
#include "obd2_query.h"

#include <cstring>

namespace candemo {

namespace {

// Builds the query frames and turns matching answers into one printed line each, both relying on
// the service in data byte 1 and the PID in byte 2, with no state kept between calls.
constexpr uint32_t kFunctionalId11 = 0x7DF;
constexpr uint32_t kFunctionalId29 = 0x18DB33F1;
constexpr uint8_t kService = 0x01;
constexpr uint8_t kPositiveAnswer = 0x41;

// Data bytes 3 to 6 are bit masks for PIDs 0x01 to 0x20, bit 7 of each
// byte standing for the lowest PID of its eight.
void print_supported(const telk_can_message_t& frame, FILE* out) {
    std::fprintf(out, "%X Supported:", static_cast<unsigned>(frame.id));
    // Byte 0, bit 7 gives PID 1; byte 3, bit 0 gives 3 * 8 + 8 = 32, printed in hex as 20.
    for (int byte = 0; byte < 4; ++byte)
        for (int bit = 7; bit >= 0; --bit)
            if (frame.data[3 + byte] & (1u << bit))
                std::fprintf(out, "PID=%X,", byte * 8 + (8 - bit));
    std::fprintf(out, "\n");
}

}  // namespace

telk_can_message_t request_frame(uint8_t pid, bool extended) {
    telk_can_message_t frame;
    // Data bytes 3 to 7 stay zero as padding, since the length is a fixed 8.
    std::memset(&frame, 0, sizeof frame);
    frame.channel = 0;
    frame.remote = 0;
    frame.extended = extended ? 1 : 0;
    frame.id = extended ? kFunctionalId29 : kFunctionalId11;
    frame.length = 8;
    frame.data[0] = 0x02;  // two bytes follow: service and PID
    frame.data[1] = kService;
    frame.data[2] = pid;
    return frame;
}

void decode_answer(const telk_can_message_t& frame, FILE* out) {
    const uint8_t* b = frame.data;
    // An answer carries the service plus 0x40, so a request frame (0x01 here) is dropped.
    if (b[1] != kPositiveAnswer)
        return;
    unsigned id = frame.id;
    switch (b[2]) {
    case kPidSupported:
        print_supported(frame, out);
        break;
    case kPidCoolantTemperature:
        // The byte is offset by 40 to allow negative readings: 0x5A is 90, printed as 50.
        std::fprintf(out, "Engine Coolant Temperature:%d C\n", b[3] - 40);
        break;
    case kPidEngineSpeed:
        // Quarter revolutions, high byte first: 0x1A 0xF8 is 6904, printed as 1726; the maximum,
        // 16383, fits the short.
        std::fprintf(out, "ECU ID=%X, Engine RPM:%hu\n", id,
                     static_cast<unsigned short>((256 * b[3] + b[4]) / 4));
        break;
    case kPidVehicleSpeed:
        std::fprintf(out, "ECU ID=%X, Vehicle Speed: %d km/h\n", id, b[3]);
        break;
    default:
        break;
    }
}

}  // namespace candemo
