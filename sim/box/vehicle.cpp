// SPDX-License-Identifier: MIT
// The vehicle and its engine on the simulated bus: the engine's values and
// trouble codes from the scenario at each step, its groups sent while the
// ignition is on; or a recorded candump log replayed instead.
#include <cmath>
#include <sstream>
#include <thread>

#include "box.h"
#include "engine.h"

namespace boxsim {

namespace {

std::string code_text(const TroubleCodeSpan& c) {
    std::ostringstream o;
    o << "SPN " << c.spn << " FMI " << int(c.fmi);
    return o.str();
}

class Vehicle : public Driver {
public:
    Vehicle(const Scenario& s, telksim::Controller& bus, const EventLog& log, double pace)
        : s(s), bus(bus), log(log), pace(pace), active(s.trouble_codes.size(), false), fuel_l(s.fuel_used) {}

    void step(const Moment& now) override {
        if (!s.candump.empty()) {
            if (now.step == 0)
                replay = std::thread([this] { bus.replay_candump_at(s.candump, pace); });
            return;
        }
        const double rate = s.fuel_rate.at(now.t);
        if (now.step > 0)
            fuel_l += (last_rate + rate) / 2 * kStepS / 3600;
        last_rate = rate;
        telksim::EngineValues v;
        v.speed_kmh = now.speed_kmh;
        v.rpm = s.engine_speed.at(now.t);
        v.pedal_percent = s.pedal.at(now.t);
        v.coolant_c = int(std::lround(s.coolant.at(now.t)));
        v.fuel_c = v.coolant_c - 20;
        v.total_fuel_l = fuel_l;
        bus.set_engine_values(v);
        codes(now.t);
        // The engine's controller is powered by the ignition: silent while
        // it is off.
        if (now.ignition)
            bus.engine_tick(ticks++);
    }

    // After the controller's stop, which ends the replay.
    void stop() override {
        if (replay.joinable())
            replay.join();
    }

private:
    void codes(double t) {
        std::vector<telksim::TroubleCode> now;
        bool changed = false;
        for (size_t i = 0; i < s.trouble_codes.size(); ++i) {
            const TroubleCodeSpan& c = s.trouble_codes[i];
            const bool on = c.active.holds(t);
            if (on != active[i]) {
                changed = true;
                active[i] = on;
                log.say(t, "trouble code " + code_text(c) + (on ? " active" : " cleared"));
            }
            if (on)
                now.push_back({c.spn, c.fmi, c.occurrences});
        }
        if (changed)
            bus.set_trouble_codes(now);
    }

    const Scenario& s;
    telksim::Controller& bus;
    const EventLog& log;
    double pace;
    std::vector<bool> active;
    double fuel_l;
    double last_rate = 0;
    unsigned ticks = 0;
    std::thread replay;
};

}  // namespace

std::unique_ptr<Driver> vehicle_driver(const Scenario& s, telksim::Controller& bus, const EventLog& log,
                                       double pace) {
    return std::make_unique<Vehicle>(s, bus, log, pace);
}

}  // namespace boxsim
