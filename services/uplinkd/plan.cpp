// SPDX-License-Identifier: MIT
#include "plan.h"

#include <cmath>

namespace uplinkd {

double distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRad = M_PI / 180, kEarth = 6371.0088;
    const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
    const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * kEarth * std::asin(std::min(1.0, std::sqrt(a)));
}

void Plan::take(const Sample& s) {
    if (s.source == "position")
        position(s);
    else if (s.source == "platform")
        platform(s);
    else if (s.source == "notice")
        notice(s);
}

void Plan::event(const char* name, int64_t mono_ms, nlohmann::json extra) {
    nlohmann::json v = latest_;
    v["event"] = name;
    for (auto& [key, value] : extra.items())
        v[key] = value;
    emit_("event", std::move(v), mono_ms);
}

void Plan::position(const Sample& s) {
    const int fix = s.values.value("fix", 0);
    if (last_fix_ >= 0 && (fix > 0) != (last_fix_ > 0)) {
        event(fix > 0 ? "fix_regained" : "fix_lost", s.mono_ms);
        // Where the vehicle came out of the tunnel is wanted at once.
        if (fix > 0)
            last_position_ = INT64_MIN / 2;
    }
    last_fix_ = fix;
    if (fix <= 0 || !s.values.contains("latitude"))
        return;
    nlohmann::json v = nlohmann::json::object();
    for (const char* key : {"latitude", "longitude", "altitude", "speed", "heading", "fix", "satellites"})
        if (s.values.contains(key))
            v[key] = s.values[key];
    for (auto& [key, value] : v.items())
        latest_["position." + key] = value;
    const double speed = s.values.value("speed", 0.0);
    if (trip_.open) {
        const double lat = v["latitude"], lon = v["longitude"];
        if (trip_.have_point)
            trip_.km += distance_km(trip_.lat, trip_.lon, lat, lon);
        trip_.lat = lat;
        trip_.lon = lon;
        trip_.have_point = true;
        trip_.max_speed = std::max(trip_.max_speed, speed);
    }
    const double every = speed > settings_.moving_speed ? settings_.moving_every : settings_.parked_every;
    if (s.mono_ms - last_position_ < static_cast<int64_t>(every * 1000))
        return;
    last_position_ = s.mono_ms;
    emit_("position", std::move(v), s.mono_ms);
}

void Plan::platform(const Sample& s) {
    if (s.values.contains("voltage") && s.values["voltage"].is_number()) {
        const double volts = s.values["voltage"];
        latest_["platform.voltage"] = volts;
        const bool due = s.mono_ms - voltage_at_ >= static_cast<int64_t>(settings_.platform_heartbeat * 1000);
        if (!have_voltage_ || std::fabs(volts - sent_voltage_) >= settings_.voltage_deadband || due) {
            have_voltage_ = true;
            sent_voltage_ = volts;
            voltage_at_ = s.mono_ms;
            emit_("platform", {{"platform.voltage", volts}}, s.mono_ms);
        }
    }
    if (s.values.contains("ignition") && s.values["ignition"].is_boolean()) {
        const int on = s.values["ignition"].get<bool>() ? 1 : 0;
        latest_["platform.ignition"] = on == 1;
        if (on != ignition_) {
            const bool known = ignition_ >= 0;
            ignition_ = on;
            if (on)
                trip_start(s.mono_ms);
            if (known || on)
                event(on ? "ignition_on" : "ignition_off", s.mono_ms);
            if (!on)
                trip_end(s.mono_ms);
        }
    }
}

void Plan::notice(const Sample& s) {
    const std::string what = s.values.value("event", "");
    if (what == "ignition_poweroff" || what == "lvp_poweroff") {
        event("power_off_notice", s.mono_ms, {{"reason", what == "lvp_poweroff" ? "low-voltage" : "ignition-off"}});
        if (what == "ignition_poweroff" && ignition_ == 1) {
            ignition_ = 0;
            latest_["platform.ignition"] = false;
            event("ignition_off", s.mono_ms);
            trip_end(s.mono_ms);
        }
    } else if (what == "gsensor_alarm") {
        event("gsensor_alarm", s.mono_ms,
              {{"x", s.values.value("x", 0)}, {"y", s.values.value("y", 0)}, {"z", s.values.value("z", 0)}});
    }
}

void Plan::trip_start(int64_t mono_ms) {
    trip_ = Trip{};
    trip_.open = true;
    trip_.start = mono_ms;
}

void Plan::trip_end(int64_t mono_ms) {
    if (!trip_.open)
        return;
    trip_.open = false;
    emit_("trip",
          {{"duration_s", (mono_ms - trip_.start) / 1000.0},
           {"distance_km", std::round(trip_.km * 1000) / 1000},
           {"max_speed", trip_.max_speed}},
          mono_ms);
}

}  // namespace uplinkd
