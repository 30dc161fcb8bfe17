// SPDX-License-Identifier: MIT
// The built-in engine: an engine ECU whose values change smoothly with time,
// its J1939 parameter groups and the OBD-II service 0x01 answers built from
// the same values.
#ifndef TELK_SIM_ENGINE_H
#define TELK_SIM_ENGINE_H

#include <chrono>
#include <cstdint>
#include <mutex>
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

// An active trouble code as DM1 carries it.
struct TroubleCode {
    uint32_t spn = 0;         // 19 bits
    uint8_t fmi = 0;          // 5 bits
    uint8_t occurrences = 1;  // 7 bits
};

class Engine {
public:
    using Clock = std::chrono::steady_clock;
    explicit Engine(Clock::time_point start = Clock::now()) : start(start) {}

    EngineValues values(Clock::time_point now) const;

    // An engine driven from outside (a trip with a clock of its own): from
    // the first drive() on, values() reports the values given last, due()
    // adds CCVS1 and its DM1 carries exactly the codes given last (none: the
    // lamps off), instead of the built-in cycle.
    void drive(const EngineValues& v);
    void set_trouble_codes(std::vector<TroubleCode> codes);
    bool driven() const;

    // Parameter groups sent from the engine's address.
    j1939::Group eec1(const EngineValues& v) const;  // 0xF004
    j1939::Group eec2(const EngineValues& v) const;  // 0xF003
    j1939::Group et1(const EngineValues& v) const;   // 0xFEEE
    j1939::Group lfc(const EngineValues& v) const;   // 0xFEE9
    j1939::Group tco1(const EngineValues& v) const;  // 0xFE6C
    // Active trouble codes: one (8 bytes) or two (10 bytes, sent as a BAM).
    j1939::Group dm1(bool two_codes) const;          // 0xFECA
    j1939::Group ccvs1(const EngineValues& v) const; // 0xFEF1, wheel-based vehicle speed
    // DM1 of the given codes: 8 bytes for none or one, a BAM beyond.
    static j1939::Group dm1_of(const std::vector<TroubleCode>& codes);

    // The groups due at tick number `tick` (ticks of kEngineTickMs).
    std::vector<j1939::Group> due(unsigned tick, Clock::time_point now) const;

    // The answer to a request for `pgn` (true), or false for a group the
    // engine does not send.
    bool answer(uint32_t pgn, Clock::time_point now, j1939::Group* out) const;

private:
    // The DM1 of this moment: the built-in pair in turn, or the driven codes.
    j1939::Group dm1_now(unsigned turn) const;

    Clock::time_point start;
    mutable std::mutex m;  // the driven state: set from one thread, read by the engine's and the line's
    bool driven_ = false;
    EngineValues driven_values_;
    std::vector<TroubleCode> codes_;
};

// OBD-II service 0x01 responder. For a single-frame request to a functional
// or engine address (0x7DF, 0x7E0, 0x18DB33F1, 0x18DA10F1) asking for a
// supported PID, writes the engine's answer frame and returns true.
bool obd2_answer(const CanFrame& request, const EngineValues& v, CanFrame* answer);

// Values the responder reports while the built-in engine is not running.
EngineValues idle_values();

}  // namespace telksim

#endif
