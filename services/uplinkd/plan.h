// SPDX-License-Identifier: MIT
// The plan: which samples become records and when. Position every
// moving_every seconds while the vehicle moves and every parked_every while
// it stands; the supply voltage when it moved by the deadband, and at least
// every heartbeat; events (ignition on and off, the power-off notices,
// g-sensor alarms, fix lost and regained) as records with the latest value
// of everything, and at ignition off the trip's record.
#ifndef UPLINKD_PLAN_H
#define UPLINKD_PLAN_H

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "inbox.h"
#include "settings.h"

namespace uplinkd {

class Plan {
public:
    // emit(kind, values, mono_ms) hands a record to the store.
    using Emit = std::function<void(const char* kind, nlohmann::json values, int64_t mono_ms)>;

    Plan(const Settings& settings, Emit emit) : settings_(settings), emit_(std::move(emit)) {}
    void configure(const Settings& settings) { settings_ = settings; }
    void take(const Sample& s);

private:
    void position(const Sample& s);
    void platform(const Sample& s);
    void notice(const Sample& s);
    void event(const char* name, int64_t mono_ms, nlohmann::json extra = nlohmann::json::object());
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

    struct Trip {
        bool open = false;
        int64_t start = 0;
        double km = 0, max_speed = 0;
        bool have_point = false;
        double lat = 0, lon = 0;
    } trip_;
};

// Great-circle distance in kilometres.
double distance_km(double lat1, double lon1, double lat2, double lon2);

}  // namespace uplinkd

#endif
