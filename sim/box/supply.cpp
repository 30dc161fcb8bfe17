// SPDX-License-Identifier: MIT
// Supply and ignition at the system controller: it answers from the
// scenario's voltage and ignition, and sends its power-off notices when the
// ignition goes off or the voltage falls below its threshold.
#include <cmath>
#include <cstdio>

#include "box.h"

namespace boxsim {

namespace {

class Supply : public Driver {
public:
    Supply(const Scenario& s, morasim::Controller& system, const EventLog& log) : s(s), system(system), log(log) {}

    void step(const Moment& now) override {
        // The state at the start is the controller's power-on state: no
        // notice for it.
        if (first) {
            const bool on = now.ignition;
            const bool with_volts = !s.voltage.points.empty();
            const double volts = s.voltage.at(now.t);
            system.configure([=](morasim::State& st) {
                st.measured.ignition = on;
                if (with_volts)
                    st.measured.voltage_count = morasim::voltage_count(st, volts);
            });
        } else if (now.ignition != ignition) {
            system.set_ignition(now.ignition);
        }
        if (first || now.ignition != ignition) {
            log.say(now.t, now.ignition ? "ignition on" : "ignition off");
            ignition = now.ignition;
        }
        if (!s.voltage.points.empty()) {
            const double volts = s.voltage.at(now.t);
            if (!first && std::fabs(volts - last_volts) >= 0.005) {
                system.set_supply_voltage(volts);
                last_volts = volts;
            }
            if (first)
                last_volts = volts;
            // Whole volts crossed, so the log shows the sag without a line
            // per step.
            if (first || std::floor(volts) != std::floor(shown_volts)) {
                char text[48];
                std::snprintf(text, sizeof text, "supply %.2f V", volts);
                log.say(now.t, text);
                shown_volts = volts;
            }
        }
        first = false;
    }

private:
    const Scenario& s;
    morasim::Controller& system;
    const EventLog& log;
    bool first = true;
    bool ignition = true;
    double last_volts = 0, shown_volts = 0;
};

}  // namespace

std::unique_ptr<Driver> supply_driver(const Scenario& s, morasim::Controller& system, const EventLog& log) {
    return std::make_unique<Supply>(s, system, log);
}

}  // namespace boxsim
