// SPDX-License-Identifier: MIT
// Decoding of received J1939 groups into engine values and trouble codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_data.h"

namespace {

using j1939demo::EngineData;

// Feeds hand-built J1939 messages to j1939demo::decode() and checks both the values stored in
// EngineData and the text printed. message() builds the input and the local decode() wrapper
// captures the output as a string. Bytes not listed stay zero. The same EngineData can be passed
// to several calls, which the trouble code test relies on, because what is reported depends on the
// code stored before.
telk_j1939_message_t message(uint32_t pgn, std::initializer_list<uint8_t> data) {
    telk_j1939_message_t m = {};
    m.pgn = pgn;
    m.length = static_cast<int32_t>(data.size());
    int i = 0;
    for (uint8_t b : data)
        m.data[i++] = b;
    return m;
}

// Decodes into data and returns what was printed.
std::string decode(const telk_j1939_message_t& m, EngineData* data) {
    char* text = nullptr;
    size_t size = 0;
    // The stream sets text and size reliably only once flushed or closed, so fclose() must come
    // before they are read. The buffer is malloc'ed and is freed here after the copy.
    FILE* out = open_memstream(&text, &size);
    j1939demo::decode(m, data, out);
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    return printed;
}

TEST(EngineDecode, ScalesEachGroup) {
    struct Row {
        uint32_t pgn;
        std::initializer_list<uint8_t> data;
        int expected;
        // Pointers to members let one loop check a different value and counter for each row.
        std::atomic<int> EngineData::*field;
        std::atomic<unsigned> EngineData::*count;
    };
    // Multi-byte values are little-endian and fractions are dropped. Temperatures are offset by
    // 40: 0xFF gives 255 - 40 = 215. Engine speed is 1/8 rpm per bit: 0xFFFF / 8 = 8191.875 gives
    // 8191. The pedal is 0.4 % per bit: 0x7F = 127 gives 50.8, stored as 50, and 0xFF gives 102,
    // so values above 100 are not clamped.
    const Row rows[] = {
        {0xFEEE, {0x00, 0xFF}, -40, &EngineData::coolant_temperature, &EngineData::temperature_count},
        {0xFEEE, {0x00, 0xFF}, 215, &EngineData::fuel_temperature, &EngineData::temperature_count},
        // 0.5 L per bit, signed, truncated toward zero.
        {0xFEE9, {0, 0, 0, 0, 0x0B, 0, 0, 0}, 5, &EngineData::total_fuel_used, &EngineData::fuel_count},
        {0xFEE9, {0, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF}, -1, &EngineData::total_fuel_used, &EngineData::fuel_count},
        {0xFEE9, {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x80}, -1073741824, &EngineData::total_fuel_used, &EngineData::fuel_count},
        {0xF004, {0, 0, 0, 0xFF, 0xFF}, 8191, &EngineData::engine_speed, &EngineData::speed_count},
        {0xF004, {0, 0, 0, 0x0F, 0x00}, 1, &EngineData::engine_speed, &EngineData::speed_count},
        {0xF003, {0, 0x7F}, 50, &EngineData::pedal_position, &EngineData::pedal_count},
        {0xF003, {0, 0xFA}, 100, &EngineData::pedal_position, &EngineData::pedal_count},
        {0xF003, {0, 0xFF}, 102, &EngineData::pedal_position, &EngineData::pedal_count},
    };
    for (const Row& row : rows) {
        // Fresh data for each row, so a count of 1 comes from this message alone.
        EngineData data;
        EXPECT_EQ(decode(message(row.pgn, row.data), &data), "");
        EXPECT_EQ((data.*row.field).load(), row.expected) << std::hex << "PGN " << row.pgn;
        EXPECT_EQ((data.*row.count).load(), 1u);
    }

    EngineData data;
    decode(message(0xFE6C, {0, 0, 0, 0, 0, 0, 0x01, 0xFB}), &data);
    // Vehicle speed keeps its fraction: bytes 6 and 7 make 0xFB01 = 64257, / 256 = 251.0039.
    EXPECT_FLOAT_EQ(data.vehicle_speed, 0xFB01 / 256.0f);
    EXPECT_EQ(data.vehicle_speed_count, 1u);
}

TEST(EngineDecode, OtherGroupsAndAddressesChangeNothing) {
    EngineData data;
    telk_j1939_message_t m = message(0xFEEF, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(decode(m, &data), "");
    EXPECT_EQ(data.temperature_count + data.fuel_count + data.speed_count + data.pedal_count +
                  data.vehicle_speed_count,
              0u);
    // Channel, addresses and length play no part.
    m = message(0xF004, {0, 0, 0, 0x40, 0x1F});
    m.channel = 1;
    m.source = 0x17;
    m.destination = 0x21;
    // Shorter than the speed bytes at 3 and 4, yet they are still decoded: 0x1F40 = 8000, / 8 =
    // 1000.
    m.length = 1;
    decode(m, &data);
    EXPECT_EQ(data.engine_speed, 1000);
}

TEST(EngineDecode, TroubleCodes) {
    EngineData data;
    // Lamp bits 00: not looked at, nothing stored.
    EXPECT_EQ(decode(message(0xFECA, {0x3F, 0xFF, 0x64, 0x00, 0x03, 0x85}), &data), "");
    EXPECT_EQ(data.fmi, 0u);

    // The top two bits of byte 0 are now 01, which is enough to report. Byte 4 = 0x03 holds FMI 3
    // in its low five bits; byte 5 = 0x85 splits into CM 1 (top bit) and OC 5.
    EXPECT_EQ(decode(message(0xFECA, {0x40, 0xFF, 0x64, 0x00, 0x03, 0x85}), &data),
              "MIL ON\r\nSPN:100(0x64)\r\nFMI:0x3\r\nOC:5\r\nCM:0x1\r\n");

    // The same SPN again is stored but not reported.
    EXPECT_EQ(decode(message(0xFECA, {0x80, 0xFF, 0x64, 0x00, 0x1F, 0x7F}), &data), "");
    // The new values replace the old ones even though nothing was printed.
    EXPECT_EQ(data.fmi, 0x1Fu);
    EXPECT_EQ(data.oc, 0x7Fu);
    EXPECT_EQ(data.cm, 0u);

    // Bits 5 to 7 of byte 4 are SPN bits 16 to 18; OC is printed in hex.
    EXPECT_EQ(decode(message(0xFECA, {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x1A}), &data),
              "MIL ON\r\nSPN:524287(0x7FFFF)\r\nFMI:0x1F\r\nOC:1a\r\nCM:0x0\r\n");
    EXPECT_EQ(data.spn, 524287u);
}

}  // namespace
