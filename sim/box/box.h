// SPDX-License-Identifier: MIT
// The whole box: the simulated vehicle-bus controller, system controller
// and GPS receiver, each on the shared line machinery, driven together
// through a scenario's trip by one clock.
//
// A driver per device turns the scenario into that device's state at each
// step (vehicle.cpp, supply.cpp, receiver.cpp, motion.cpp, faults.cpp);
// the Box owns the devices and runs the drivers in a fixed order, so the
// same scenario and seed give the same run.
#ifndef BOX_SIM_BOX_H
#define BOX_SIM_BOX_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "mora_sim.h"
#include "receiver.h"
#include "scenario.h"
#include "telk_sim.h"
#include "timeline.h"

namespace boxsim {

// The paths the box's programs open: the samples' defaults for the
// vehicle-bus controller and the receiver, the platform library's fixed one.
constexpr char kBusPath[] = "/dev/ttyA0";
constexpr char kSystemPath[] = "/dev/ttyS0";
constexpr char kReceiverPath[] = "/dev/ttyS2";

struct BoxSettings {
    double speed = 1.0;  // times the scenario's pace
    uint32_t seed = 1;   // of everything random: garbage bytes, satellite noise
    std::FILE* events = stderr;  // where the event lines go (null: nowhere)
};

// The devices, one per controller.
struct Devices {
    telksim::Controller bus;
    morasim::Controller system;
    gpssim::Receiver receiver;
    Devices();
    int start(std::string* error);
    void stop();
    // The pseudo-terminal of each (the device to bind over its fixed path).
    std::string device(Device d);
};

// What the drivers share at one step.
struct Moment {
    unsigned step;
    double t;             // seconds of scenario time
    bool ignition;
    double speed_kmh;     // the vehicle's speed, the same for bus and receiver
    double distance_m;    // driven since the start
};

class Driver {
public:
    virtual ~Driver() = default;
    virtual void step(const Moment& now) = 0;
    // After the devices have stopped.
    virtual void stop() {}
};

std::unique_ptr<Driver> vehicle_driver(const Scenario& s, telksim::Controller& bus, const EventLog& log,
                                       double pace);
std::unique_ptr<Driver> supply_driver(const Scenario& s, morasim::Controller& system, const EventLog& log);
std::unique_ptr<Driver> motion_driver(const Scenario& s, morasim::Controller& system, const EventLog& log);
std::unique_ptr<Driver> receiver_driver(const Scenario& s, gpssim::Receiver& receiver, const EventLog& log,
                                        std::mt19937& random);
// `plugging` is told of each device before it is unplugged (false) and
// once it is plugged in again (true): where a fixed path shows the device,
// the path is covered before the device goes, and its new pseudo-terminal
// bound there once it is back.
using Plugging = std::function<void(Device, bool plugged_in)>;
std::unique_ptr<Driver> fault_driver(const Scenario& s, Devices& devices, const EventLog& log, std::mt19937& random,
                                     Plugging plugging);

class Box {
public:
    Box(const Scenario& scenario, const BoxSettings& settings);
    ~Box();
    // Starts the devices; 0, or -1 with *error.
    int start(std::string* error);
    void stop();
    Devices& devices() { return devices_; }
    // Called before each device is unplugged and once it is plugged in again.
    void on_plugging(Plugging f) { plugging_ = std::move(f); }
    // Steps in the whole trip; step(n) for n = 0 .. steps() - 1 in turn.
    unsigned steps() const;
    void step(unsigned n);
    const EventLog& log() const { return log_; }

private:
    const Scenario& scenario_;
    BoxSettings settings_;
    EventLog log_;
    std::mt19937 random_;
    Devices devices_;
    Plugging plugging_;
    std::vector<std::unique_ptr<Driver>> drivers_;
    double distance_m_ = 0;
    double last_speed_ = 0;
};

}  // namespace boxsim

#endif
