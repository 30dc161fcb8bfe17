// SPDX-License-Identifier: MIT
// Engine values decoded from received J1939 parameter groups.
//
// Written by the receive thread, read by the menu thread; every field is a
// single word read and written whole, so no lock is needed.
#ifndef J1939_DEMO_ENGINE_DATA_H
#define J1939_DEMO_ENGINE_DATA_H

#include <atomic>
#include <cstdio>

#include "telk.h"

namespace j1939demo {

// Parameter groups this program decodes.
enum : uint32_t {
    kPgnRequest = 0xEA00,         // 59904 Request
    kPgnEngineTemperature = 0xFEEE, // 65262 Engine Temperature 1
    kPgnFuelConsumption = 0xFEE9, // 65257 Fuel Consumption (Liquid)
    kPgnEec1 = 0xF004,            // 61444 Electronic Engine Controller 1
    kPgnEec2 = 0xF003,            // 61443 Electronic Engine Controller 2
    kPgnTachograph = 0xFE6C,      // 65132 Tachograph
    kPgnDm1 = 0xFECA,             // 65226 Active diagnostic trouble codes
};

struct EngineData {
    // Receive counters: 0 until the group first arrived.
    std::atomic<unsigned> temperature_count{0};
    std::atomic<unsigned> fuel_count{0};
    std::atomic<unsigned> speed_count{0};
    std::atomic<unsigned> pedal_count{0};
    std::atomic<unsigned> vehicle_speed_count{0};

    std::atomic<int> coolant_temperature{0};  // deg C
    std::atomic<int> fuel_temperature{0};     // deg C
    std::atomic<int> total_fuel_used{0};      // L
    std::atomic<int> engine_speed{0};         // rpm
    std::atomic<int> pedal_position{0};       // %
    std::atomic<float> vehicle_speed{0.0f};   // km/h

    // Last reported trouble code.
    std::atomic<unsigned> spn{0};
    std::atomic<unsigned> fmi{0};
    std::atomic<unsigned> oc{0};
    std::atomic<unsigned> cm{0};
};

// Decodes one received message by its PGN alone (channel, addresses and
// length are not looked at) into *data; a new trouble code is reported on
// out. Other PGNs are ignored.
void decode(const telk_j1939_message_t& message, EngineData* data, FILE* out);

}  // namespace j1939demo

#endif
