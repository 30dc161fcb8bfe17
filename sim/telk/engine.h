// SPDX-License-Identifier: MIT
// The built-in engine: an engine ECU whose values change smoothly with time,
// its J1939 parameter groups and the OBD-II service 0x01 answers built from
// the same values.
#ifndef TELK_SIM_ENGINE_H
#define TELK_SIM_ENGINE_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "j1939_framing.h"

namespace telksim {

// Engine values at one moment.
struct EngineValues {
    double rpm = 0;
    double pedal_percent = 0;
    double speed_kmh = 0;
    int coolant_c = 0;
    int fuel_c = 0;
    double total_fuel_l = 0;
};

class Engine {
public:
    using Clock = std::chrono::steady_clock;
    explicit Engine(Clock::time_point start = Clock::now()) : start(start) {}

    EngineValues values(Clock::time_point now) const;

    // Parameter groups sent from the engine's address.
    j1939::Group eec1(const EngineValues& v) const;  // 0xF004
    j1939::Group eec2(const EngineValues& v) const;  // 0xF003
    j1939::Group et1(const EngineValues& v) const;   // 0xFEEE
    j1939::Group lfc(const EngineValues& v) const;   // 0xFEE9
    j1939::Group tco1(const EngineValues& v) const;  // 0xFE6C
    // Active trouble codes: one (8 bytes) or two (10 bytes, sent as a BAM).
    j1939::Group dm1(bool two_codes) const;          // 0xFECA

    // The groups due at tick number `tick` (ticks of kEngineTickMs).
    std::vector<j1939::Group> due(unsigned tick, Clock::time_point now) const;

    // The answer to a request for `pgn` (true), or false for a group the
    // engine does not send.
    bool answer(uint32_t pgn, Clock::time_point now, j1939::Group* out) const;

private:
    Clock::time_point start;
};

// OBD-II service 0x01 responder. For a single-frame request to a functional
// or engine address (0x7DF, 0x7E0, 0x18DB33F1, 0x18DA10F1) asking for a
// supported PID, writes the engine's answer frame and returns true.
bool obd2_answer(const CanFrame& request, const EngineValues& v, CanFrame* answer);

// Values the responder reports while the built-in engine is not running.
EngineValues idle_values();

}  // namespace telksim

#endif
