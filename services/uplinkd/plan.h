// SPDX-License-Identifier: MIT
// The plan: which samples become records and when. Position every
// moving_every seconds while the vehicle moves and every parked_every while
// it stands; the supply voltage when it moved by the deadband, and at least
// every heartbeat; events (ignition on and off, the power-off notices,
// g-sensor alarms, fix lost and regained) as records with the latest value
// of everything, and at ignition off the trip's record. Bus signals each
// at their period (every), when they moved by their deadband (on_change),
// and at least every heartbeat; trouble codes as they appear and clear.
// An event with a window ([[event]] before, after) also sends every sample
// (bus and position, at the rate they come) from before seconds ahead of
// it to after seconds past it, as records of kind sample.
#ifndef UPLINKD_PLAN_H
#define UPLINKD_PLAN_H

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "inbox.h"
#include "settings.h"

namespace uplinkd {

class Plan {
public:
    // emit(kind, values, mono_ms) hands a record to the store.
    using Emit = std::function<void(const char* kind, nlohmann::json values, int64_t mono_ms)>;

    Plan(const Settings& settings, Emit emit) : emit_(std::move(emit)) { configure(settings); }
    void configure(const Settings& settings) {
        settings_ = settings;
        signals_.assign(settings_.signal_plans.size(), SignalState{});
    }
    void take(const Sample& s);

private:
    void position(const Sample& s);
    void platform(const Sample& s);
    void notice(const Sample& s);
    void bus(const Sample& s);
    void trouble_codes(const Sample& s);
    void event(const char* name, int64_t mono_ms, nlohmann::json extra = nlohmann::json::object());
    void keep_for_windows(const Sample& s);
    void trip_start(int64_t mono_ms);
    void trip_end(int64_t mono_ms);

    Settings settings_;
    Emit emit_;
    nlohmann::json latest_ = nlohmann::json::object();  // the latest value of every signal
    int64_t last_position_ = INT64_MIN / 2;
    int last_fix_ = -1;
    bool have_voltage_ = false;
    double sent_voltage_ = 0;
    int64_t voltage_at_ = 0;
    int ignition_ = -1;  // -1 unknown, 0 off, 1 on

    // Full-rate samples of the last seconds, for the windows before events,
    // and the end of the window being sent.
    static constexpr size_t kWindowLimit = 20000;
    struct Kept {
        uint64_t n;  // the samples' count, so that none goes out twice
        Sample s;
    };
    std::deque<Kept> recent_;
    uint64_t taken_ = 0;
    uint64_t window_sent_ = 0;  // the newest sample sent in a window
    int64_t window_until_ = INT64_MIN / 2;
    void send_sample(const Kept& k);

    struct SignalState {
        bool sent = false;
        double value = 0;
        int64_t at = 0;
    };
    std::vector<SignalState> signals_;  // by the settings' signal entries
    std::set<std::pair<int64_t, int64_t>> codes_;  // active (spn, fmi)
    bool codes_known_ = false;

    struct Trip {
        bool open = false;
        int64_t start = 0;
        double km = 0, max_speed = 0;
        bool have_point = false;
        double lat = 0, lon = 0;
        bool have_fuel = false;
        double fuel_start = 0;
    } trip_;
};

// Great-circle distance in kilometres.
double distance_km(double lat1, double lon1, double lat2, double lon2);

}  // namespace uplinkd

#endif
