// SPDX-License-Identifier: MIT
#include "plan.h"

#include <algorithm>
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
    keep_for_windows(s);
    if (s.source == "position")
        position(s);
    else if (s.source == "platform")
        platform(s);
    else if (s.source == "notice")
        notice(s);
    else if (s.source == "bus")
        bus(s);
    else if (s.source == "trouble_codes")
        trouble_codes(s);
}

// The signals due at this sample go out together in one record.
void Plan::bus(const Sample& s) {
    nlohmann::json due = nlohmann::json::object();
    const auto& names = settings_.bus_settings.signals;
    for (size_t i = 0; i < names.size() && i < signals_.size(); ++i) {
        const std::string& as = names[i].as;
        if (!s.values.contains(as) || !s.values[as].is_number())
            continue;
        const double v = s.values[as];
        latest_[as] = v;
        const Settings::SignalPlan& p = settings_.signal_plans[i];
        SignalState& st = signals_[i];
        const int64_t since = s.mono_ms - st.at;
        const bool send = !st.sent || (p.every > 0 && since >= static_cast<int64_t>(p.every * 1000)) ||
                          (p.on_change && std::fabs(v - st.value) > p.deadband) ||
                          (p.heartbeat > 0 && since >= static_cast<int64_t>(p.heartbeat * 1000));
        if (!send)
            continue;
        st = {true, v, s.mono_ms};
        due[as] = v;
    }
    if (trip_.open && !trip_.have_fuel && latest_.contains(settings_.trip_fuel)) {
        trip_.have_fuel = true;
        trip_.fuel_start = latest_[settings_.trip_fuel];
    }
    if (!due.empty())
        emit_("signals", std::move(due), s.mono_ms);
}

void Plan::trouble_codes(const Sample& s) {
    std::set<std::pair<int64_t, int64_t>> now;
    for (const auto& c : s.values.value("codes", nlohmann::json::array()))
        now.insert({c.value("spn", int64_t(0)), c.value("fmi", int64_t(0))});
    for (const auto& c : now)
        if (!codes_.count(c))
            event("trouble_code_active", s.mono_ms, {{"spn", c.first}, {"fmi", c.second}});
    if (codes_known_)
        for (const auto& c : codes_)
            if (!now.count(c))
                event("trouble_code_cleared", s.mono_ms, {{"spn", c.first}, {"fmi", c.second}});
    codes_ = now;
    codes_known_ = true;
}

void Plan::keep_for_windows(const Sample& s) {
    if (settings_.windows.empty() || (s.source != "bus" && s.source != "position"))
        return;
    double longest = 0;
    for (const auto& [name, w] : settings_.windows)
        longest = std::max(longest, w.before);
    recent_.push_back({++taken_, s});
    while (!recent_.empty() && (recent_.size() > kWindowLimit ||
                                recent_.front().s.mono_ms < s.mono_ms - static_cast<int64_t>(longest * 1000)))
        recent_.pop_front();
    if (s.mono_ms <= window_until_)
        send_sample(recent_.back());
}

void Plan::send_sample(const Kept& k) {
    if (k.n <= window_sent_)
        return;
    window_sent_ = k.n;
    nlohmann::json v = k.s.values;
    v["source"] = k.s.source;
    emit_("sample", std::move(v), k.s.mono_ms);
}

void Plan::event(const char* name, int64_t mono_ms, nlohmann::json extra) {
    nlohmann::json v = latest_;
    v["event"] = name;
    for (auto& [key, value] : extra.items())
        v[key] = value;
    emit_("event", std::move(v), mono_ms);
    const auto w = settings_.windows.find(name);
    if (w == settings_.windows.end())
        return;
    const int64_t from = mono_ms - static_cast<int64_t>(w->second.before * 1000);
    for (const Kept& k : recent_)
        if (k.s.mono_ms >= from && k.s.mono_ms <= mono_ms)
            send_sample(k);
    window_until_ = std::max(window_until_, mono_ms + static_cast<int64_t>(w->second.after * 1000));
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
    if (latest_.contains(settings_.trip_fuel)) {
        trip_.have_fuel = true;
        trip_.fuel_start = latest_[settings_.trip_fuel];
    }
}

void Plan::trip_end(int64_t mono_ms) {
    if (!trip_.open)
        return;
    trip_.open = false;
    nlohmann::json v = {{"duration_s", (mono_ms - trip_.start) / 1000.0},
                        {"distance_km", std::round(trip_.km * 1000) / 1000},
                        {"max_speed", trip_.max_speed}};
    if (trip_.have_fuel && latest_.contains(settings_.trip_fuel))
        v["fuel_used"] = std::round((latest_[settings_.trip_fuel].get<double>() - trip_.fuel_start) * 1000) / 1000;
    emit_("trip", std::move(v), mono_ms);
}

}  // namespace uplinkd
