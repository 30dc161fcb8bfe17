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
