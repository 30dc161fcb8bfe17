// SPDX-License-Identifier: MIT
// Motion at the system controller's g-sensor: each alarm sample of the
// scenario is the sensor's reading for one step (the controller sends its
// alarm notice when the host has asked for them), then the car at rest.
#include "box.h"

namespace boxsim {

namespace {

class Motion : public Driver {
public:
    Motion(const Scenario& s, morasim::Controller& system, const EventLog& log)
        : system(system), log(log), cue(s.motion, [](const MotionAlarm& a) { return a.at; }) {}

    void step(const Moment& now) override {
        if (shaken) {
            // A jolt lasts one step; then the sensor reads the car at rest.
            const morasim::State rest;
            const auto& a = rest.measured.acceleration;
            system.set_acceleration(a[0], a[1], a[2]);
            shaken = false;
        }
        cue.until(now.t, [&](const MotionAlarm& a) {
            system.set_acceleration(a.x, a.y, a.z);
            log.say(now.t, "g-sensor " + a.what);
            shaken = true;
        });
    }

private:
    morasim::Controller& system;
    const EventLog& log;
    Cue<MotionAlarm> cue;
    bool shaken = false;
};

}  // namespace

std::unique_ptr<Driver> motion_driver(const Scenario& s, morasim::Controller& system, const EventLog& log) {
    return std::make_unique<Motion>(s, system, log);
}

}  // namespace boxsim
