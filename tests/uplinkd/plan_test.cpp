// SPDX-License-Identifier: MIT
// The plan's decisions and the record clock, fed samples directly: periods
// while moving and parked, the deadband and heartbeat, events with the
// latest values, the trip record; UTC from the synchronised clock or the
// receiver, and a clock that jumps moving nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan.h"
#include "timebase.h"

using uplinkd::Plan;
using uplinkd::Sample;
using uplinkd::Settings;
using uplinkd::TimeBase;

namespace {

struct Emitted {
    std::string kind;
    nlohmann::json values;
    int64_t mono;
};

class UplinkdPlan : public ::testing::Test {
protected:
    UplinkdPlan() {
        settings_.moving_every = 5;
        settings_.parked_every = 60;
        settings_.moving_speed = 3;
        settings_.voltage_deadband = 0.2;
        settings_.platform_heartbeat = 100;
    }
    Plan plan() {
        return Plan(settings_, [this](const char* k, nlohmann::json v, int64_t m) { out_.push_back({k, v, m}); });
    }
    static Sample fix_at(int64_t ms, double speed, double lat = 48.0, double lon = 11.0) {
        return {"position",
                {{"fix", 3}, {"satellites", 8}, {"latitude", lat}, {"longitude", lon}, {"altitude", 500}, {"speed", speed}},
                ms};
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (const auto& e : out_)
            k.push_back(e.kind == "event" ? e.values.value("event", "?") : e.kind);
        return k;
    }
    Settings settings_;
    std::vector<Emitted> out_;
};

TEST_F(UplinkdPlan, PositionEveryFewSecondsMovingAndSeldomParked) {
    Plan p = plan();
    for (int s = 0; s < 30; ++s)
        p.take(fix_at(s * 1000, 50));  // moving: 0, 5, 10, ... 25
    for (int s = 30; s < 150; ++s)
        p.take(fix_at(s * 1000, 0));   // parked: the next at 85 (60 after 25), then 145
    std::vector<int64_t> at;
    for (const auto& e : out_)
        at.push_back(e.mono / 1000);
    EXPECT_EQ(at, (std::vector<int64_t>{0, 5, 10, 15, 20, 25, 85, 145}));
}

TEST_F(UplinkdPlan, VoltageOnItsDeadbandAndHeartbeat) {
    Plan p = plan();
    const double volts[] = {12.0, 12.1, 12.19, 12.25, 12.3, 12.3, 12.3};
    const int64_t at[] = {0, 10, 20, 30, 40, 135, 140};  // heartbeat due 100 s after 30 s
    for (size_t i = 0; i < 7; ++i)
        p.take({"platform", {{"voltage", volts[i]}}, at[i] * 1000});
    std::vector<double> sent;
    for (const auto& e : out_)
        sent.push_back(e.values["platform.voltage"]);
    EXPECT_EQ(sent, (std::vector<double>{12.0, 12.25, 12.3}));
}

TEST_F(UplinkdPlan, IgnitionCycleMakesEventsAndATripRecord) {
    Plan p = plan();
    p.take({"platform", {{"ignition", false}, {"voltage", 12.4}}, 0});
    p.take({"platform", {{"ignition", true}}, 1000});
    // About 1.11 km north in three steps, 72 km/h at most, with the fix lost
    // in between.
    p.take(fix_at(2000, 40, 48.000));
    p.take(fix_at(3000, 72, 48.005));
    p.take({"position", {{"fix", 0}, {"satellites", 2}}, 4000});
    p.take(fix_at(5000, 30, 48.010));
    p.take({"notice", {{"event", "gsensor_alarm"}, {"x", 1}, {"y", -900}, {"z", 12}}, 6000});
    p.take({"platform", {{"ignition", false}}, 61000});
    // Positions every 5 s while moving, and one at once when the fix is back.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"platform", "ignition_on", "position", "fix_lost", "fix_regained",
                                                 "position", "gsensor_alarm", "ignition_off", "trip"}));
    const auto& alarm = out_[6].values;
    EXPECT_EQ(alarm["y"], -900);
    EXPECT_EQ(alarm["platform.voltage"], 12.4) << "an event carries the latest value of everything";
    EXPECT_DOUBLE_EQ(alarm["position.latitude"].get<double>(), 48.010);
    const auto& trip = out_.back().values;
    EXPECT_NEAR(trip["distance_km"].get<double>(), 1.112, 0.01);
    EXPECT_EQ(trip["max_speed"], 72.0);
    EXPECT_EQ(trip["duration_s"], 60.0);
}

TEST_F(UplinkdPlan, BusSignalsByPeriodDeadbandAndHeartbeatAndTroubleCodesAsTheyChange) {
    settings_.bus_settings.signals = {{"WheelBasedVehicleSpeed", "Vehicle.Speed"}, {"EngineCoolantTemp", "coolant"}};
    settings_.signal_plans = {{10, true, 5, 0}, {0, true, 3, 60}};
    Plan p = plan();
    struct Step {
        int64_t at;
        double speed, coolant;
    };
    // speed: first, +5 not beyond the deadband, +6 beyond, then the period;
    // coolant: first, small moves, the heartbeat at 60 s.
    const Step steps[] = {{0, 50, 80}, {1, 55, 81}, {2, 61, 82}, {11, 61, 82}, {12, 61, 82}, {61, 61, 82}};
    for (const Step& st : steps)
        p.take({"bus", {{"Vehicle.Speed", st.speed}, {"coolant", st.coolant}}, st.at * 1000});
    std::vector<std::string> sent;
    for (const auto& e : out_)
        sent.push_back(std::to_string(e.mono / 1000) + ":" + e.values.dump());
    EXPECT_EQ(sent, (std::vector<std::string>{"0:{\"Vehicle.Speed\":50.0,\"coolant\":80.0}",
                                              "2:{\"Vehicle.Speed\":61.0}", "12:{\"Vehicle.Speed\":61.0}",
                                              "61:{\"Vehicle.Speed\":61.0,\"coolant\":82.0}"}));
    out_.clear();
    auto codes = [](std::vector<std::pair<int, int>> list) {
        nlohmann::json a = nlohmann::json::array();
        for (auto& c : list)
            a.push_back({{"spn", c.first}, {"fmi", c.second}});
        return nlohmann::json{{"codes", a}};
    };
    p.take({"trouble_codes", codes({{110, 0}}), 70000});
    p.take({"trouble_codes", codes({{110, 0}, {100, 1}}), 71000});
    p.take({"trouble_codes", codes({}), 72000});
    std::vector<std::string> events;
    for (const auto& e : out_)
        events.push_back(e.values.value("event", "") + " " + std::to_string(e.values.value("spn", 0)));
    EXPECT_EQ(events, (std::vector<std::string>{"trouble_code_active 110", "trouble_code_active 100",
                                                "trouble_code_cleared 100", "trouble_code_cleared 110"}));
    EXPECT_EQ(out_[0].values["Vehicle.Speed"], 61.0) << "events carry the bus's latest values too";
}

// An event's window: the full-rate samples from `before` ahead of it to
// `after` past it, each once when windows overlap.
TEST_F(UplinkdPlan, EventWindowSendsTheSamplesAroundIt) {
    settings_.bus_settings.signals = {{"WheelBasedVehicleSpeed", "Vehicle.Speed"}};
    settings_.signal_plans = {{3600, false, 0, 0}};
    settings_.windows["gsensor_alarm"] = {2, 1};
    Plan p = plan();
    for (int64_t ms = 0; ms <= 10000; ms += 250) {  // four samples a second
        p.take({"bus", {{"Vehicle.Speed", static_cast<double>(ms)}}, ms});
        if (ms == 5000 || ms == 5500)  // two alarms: the windows overlap
            p.take({"notice", {{"event", "gsensor_alarm"}}, ms});
    }
    std::vector<int64_t> samples;
    for (const auto& e : out_)
        if (e.kind == "sample")
            samples.push_back(e.mono);
    std::vector<int64_t> expect;
    for (int64_t ms = 3000; ms <= 6500; ms += 250)
        expect.push_back(ms);
    EXPECT_EQ(samples, expect);
}

TEST(UplinkdTime, TrustedSourcesOnlyAndNoJumps) {
    TimeBase t;
    EXPECT_EQ(t.utc(5000), -1) << "no time before a source";
    t.system_reading(5000, 1500000000000, false);  // a clock of 2017, not synchronised
    EXPECT_EQ(t.utc(5000), -1);
    t.receiver_reading(6000, 1767225600000);  // a fix: 2026-01-01
    EXPECT_EQ(t.utc(7000), 1767225601000);
    EXPECT_STREQ(t.source(), "receiver");
    t.system_reading(8000, 1767225602500, true);  // synchronised: the reference from now on
    EXPECT_EQ(t.utc(8000), 1767225602500);
    t.receiver_reading(9000, 1767225000000);  // a receiver far off no longer moves it
    EXPECT_EQ(t.utc(9000), 1767225603500);
    // The clock set by hand an hour ahead: the kernel calls it
    // unsynchronised, and stamps go on from the last trusted offset.
    t.system_reading(10000, 1767225604500 + 3600000, false);
    EXPECT_EQ(t.utc(10000), 1767225604500);
    EXPECT_STREQ(t.source(), "system");
}

}  // namespace
