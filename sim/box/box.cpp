// SPDX-License-Identifier: MIT
// The box and its devices (see box.h).
#include "box.h"

#include <cmath>

namespace boxsim {

namespace {

gpssim::ReceiverSettings receiver_settings() {
    gpssim::ReceiverSettings s;
    s.rate = 9600;  // the receiver's own rate; the first the library tries
    return s;
}

}  // namespace

Devices::Devices() : receiver(receiver_settings()) {}

int Devices::start(std::string* error) {
    if (bus.start() != 0) {
        *error = "vehicle-bus controller: " + bus.error();
        return -1;
    }
    if (system.start() != 0) {
        *error = "system controller: " + system.error();
        bus.stop();
        return -1;
    }
    if (receiver.start() != 0) {
        *error = "receiver: " + receiver.error();
        system.stop();
        bus.stop();
        return -1;
    }
    return 0;
}

void Devices::stop() {
    receiver.stop();
    system.stop();
    bus.stop();
}

std::string Devices::device(Device d) {
    switch (d) {
    case Device::vehicle_bus: return bus.path();
    case Device::system: return system.device_path();
    case Device::receiver: return receiver.line().device();
    }
    return "";
}

Box::Box(const Scenario& scenario, const BoxSettings& settings)
    : scenario_(scenario), settings_(settings), log_(settings.events), random_(settings.seed) {}

Box::~Box() { stop(); }

int Box::start(std::string* error) {
    if (devices_.start(error) != 0)
        return -1;
    // The order of the drivers is the order of their draws from the seeded
    // generator, and of what reaches the lines within a step.
    drivers_.push_back(supply_driver(scenario_, devices_.system, log_));
    drivers_.push_back(vehicle_driver(scenario_, devices_.bus, log_, settings_.speed));
    drivers_.push_back(receiver_driver(scenario_, devices_.receiver, log_, random_));
    drivers_.push_back(motion_driver(scenario_, devices_.system, log_));
    drivers_.push_back(fault_driver(scenario_, devices_, log_, random_, [this](Device d, bool plugged_in) {
        if (plugging_)
            plugging_(d, plugged_in);
    }));
    return 0;
}

// The devices first: a driver's own thread (a replay) ends with them.
void Box::stop() {
    devices_.stop();
    for (auto& d : drivers_)
        d->stop();
    drivers_.clear();
}

unsigned Box::steps() const { return unsigned(std::ceil(scenario_.duration / kStepS - 1e-9)) + 1; }

void Box::step(unsigned n) {
    // The clock never waits for a host: a device whose host is far behind,
    // or reads nothing (a program that opens only one of them), loses what
    // does not fit, as a line nobody reads does.
    simline::Line::set_lossy_sender(true);
    Moment now;
    now.step = n;
    now.t = n * kStepS;
    now.ignition = scenario_.ignition_at(now.t);
    now.speed_kmh = scenario_.vehicle_speed.at(now.t);
    // The distance driven: the speed's integral, step by step (trapezoids).
    if (n > 0)
        distance_m_ += (last_speed_ + now.speed_kmh) / 2 / 3.6 * kStepS;
    last_speed_ = now.speed_kmh;
    now.distance_m = distance_m_;
    for (auto& d : drivers_)
        d->step(now);
}

}  // namespace boxsim
