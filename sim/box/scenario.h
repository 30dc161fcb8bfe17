// SPDX-License-Identifier: MIT
// A trip of the whole box as a scenario file describes it: times in seconds
// from the scenario's start, values as points in time (linear between
// them), switches and intervals, and the faults to inject.
#ifndef BOX_SIM_SCENARIO_H
#define BOX_SIM_SCENARIO_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "report.h"

namespace boxsim {

constexpr double kForever = std::numeric_limits<double>::infinity();

// A value given at points in time: linear between the points, the first
// value before the first point and the last after the last.
struct Series {
    struct Point {
        double at;
        double value;
    };
    std::vector<Point> points;
    double fallback = 0;  // while no point is given at all

    double at(double t) const;
};

struct Switch {
    double at;
    bool on;
};

struct Interval {
    double from;
    double until;  // kForever: to the end
    bool holds(double t) const { return t >= from && t < until; }
};

struct TroubleCodeSpan {
    uint32_t spn;
    uint8_t fmi;
    uint8_t occurrences;
    Interval active;
};

struct AntennaChange {
    double at;
    gpssim::Antenna state;
};

// A g-sensor alarm sample (counts of the controller's resolution).
struct MotionAlarm {
    double at;
    int16_t x, y, z;
    std::string what;  // "harsh braking", for the event line
};

enum class Device { vehicle_bus, system, receiver };

struct Fault {
    enum Kind { reboot, unplug, garbage } kind;
    double at;
    Device device;
    double until = kForever;  // unplug: plugged in again then
    unsigned bytes = 0;       // garbage: how many
};

struct LatLon {
    double latitude, longitude;
};

struct Scenario {
    std::string file;           // as given, for messages
    long long start_utc_ms = 0; // the receiver's UTC at time 0
    double duration = 0;        // the scenario ends then

    // Supply and ignition.
    std::vector<Switch> ignition;  // on from the start unless told otherwise
    Series voltage;

    // Vehicle and engine (or a recorded log replayed instead).
    Series vehicle_speed, engine_speed, pedal, coolant, fuel_rate;
    double fuel_used = 0;  // litres at the start
    std::vector<TroubleCodeSpan> trouble_codes;
    std::string candump;

    // Receiver (a route, or a recorded log replayed instead).
    std::vector<LatLon> route;
    double altitude = 0;
    std::vector<Interval> no_fix;
    std::vector<AntennaChange> antenna;
    std::string nmea;

    std::vector<MotionAlarm> motion;
    std::vector<Fault> faults;

    bool ignition_at(double t) const;
};

// Reads a scenario file. False with *error "FILE:LINE: what" for a mistake
// (unknown key, a time going backwards or beyond the end, a value out of
// range, a file it names that cannot be read).
bool read_scenario(const std::string& path, Scenario* out, std::string* error);
// The same for text held in memory; `name` stands for the file, and files it
// names are found from name's folder.
bool read_scenario_text(const std::string& text, const std::string& name, Scenario* out, std::string* error);

const char* device_name(Device d);
// The scenario's names of the antenna's states ("ok", "open", "short");
// "unreported" for a receiver that says nothing of it.
const char* antenna_name(gpssim::Antenna a);

}  // namespace boxsim

#endif
