// SPDX-License-Identifier: MIT
#include "engine_data.h"

namespace j1939demo {

namespace {

// J1939 sends multi-byte values least significant byte first.
unsigned le16(const uint8_t* b) { return b[0] | (b[1] << 8); }
uint32_t le32(const uint8_t* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// DM1: lamp status in byte 0, the first trouble code in bytes 2 to 5. Only
// a code with the malfunction indicator lamp on is looked at, and it is
// reported only when its SPN differs from the last one reported.
void decode_dm1(const uint8_t* b, EngineData* data, FILE* out) {
    if ((b[0] >> 6) == 0)
        return;
    unsigned spn = b[2] | (b[3] << 8) | ((b[4] >> 5) << 16);
    unsigned fmi = b[4] & 0x1F;
    unsigned oc = b[5] & 0x7F;
    unsigned cm = b[5] >> 7;
    data->fmi = fmi;
    data->oc = oc;
    data->cm = cm;
    if (spn == data->spn)
        return;
    data->spn = spn;
    std::fprintf(out, "MIL ON\r\n");
    std::fprintf(out, "SPN:%d(0x%X)\r\n", spn, spn);
    std::fprintf(out, "FMI:0x%X\r\n", fmi);
    std::fprintf(out, "OC:%x\r\n", oc);
    std::fprintf(out, "CM:0x%x\r\n", cm);
}

}  // namespace

void decode(const telk_j1939_message_t& message, EngineData* data, FILE* out) {
    const uint8_t* b = message.data;
    switch (message.pgn) {
    case kPgnEngineTemperature:
        data->coolant_temperature = b[0] - 40;
        data->fuel_temperature = b[1] - 40;
        ++data->temperature_count;
        break;
    case kPgnFuelConsumption:
        // 0.5 L per bit; C division truncates toward zero.
        data->total_fuel_used = static_cast<int32_t>(le32(b + 4)) / 2;
        ++data->fuel_count;
        break;
    case kPgnEec1:
        data->engine_speed = le16(b + 3) / 8;  // 0.125 rpm per bit
        ++data->speed_count;
        break;
    case kPgnEec2:
        data->pedal_position = b[1] * 4 / 10;  // 0.4 % per bit
        ++data->pedal_count;
        break;
    case kPgnTachograph:
        data->vehicle_speed = le16(b + 6) / 256.0f;  // 1/256 km/h per bit
        ++data->vehicle_speed_count;
        break;
    case kPgnDm1:
        decode_dm1(b, data, out);
        break;
    default:
        break;
    }
}

}  // namespace j1939demo
