// SPDX-License-Identifier: MIT
// A fleet run's settings: from a fleet scenario file (TOML, every mistake
// located at its line) and the command line, which has the last word.
//
//   boxes = 8                       speed = 20.0
//   scenarios = ["trip.toml"]       duration = 600.0   (seconds, wall clock)
//   brokers = "nats:3"              services = ["morad"]
//   seed = 1                        drain = 60.0       reconnect_max = 10.0
//   compress = "none"               prefix = "telematics"
//   [[cut]]        share = 0.1, at = 60.0, for = 120.0   (a share of the boxes)
//   [[outage]]     at = 300.0, for = 60.0                (every box)
//   [[power_cut]]  box = 2 (or share = 0.1), at = 30.0, for = 5.0
//   [[node_stop]]  node = 2, at = 40.0, for = 30.0       (brokers fleet-sim started)
//
// Fault times are seconds of trip time from the start (divided by the
// speed on the wall clock).
#ifndef FLEET_FLEET_FILE_H
#define FLEET_FLEET_FILE_H

#include <string>
#include <vector>

namespace fleet {

struct Fault {
    enum Kind { cut, outage, power_cut, node_stop } kind = cut;
    double at = 0, length = 0;  // trip seconds
    double share = 0;           // cut, power_cut by share
    int box = -1;               // power_cut of one box
    int node = 0;               // node_stop, from 1
};

struct FleetSettings {
    int boxes = 4;
    double speed = 1;
    double duration = 0;  // 0: until every trip ended
    double drain = 60;
    double reconnect_max = 30;
    unsigned seed = 1;
    std::vector<std::string> scenarios;
    std::vector<std::string> services;
    std::string brokers;  // "", "mosquitto", "nats:N"
    std::string compress = "none";
    std::string prefix = "telematics";
    std::vector<Fault> faults;
};

// Reads path into s; false with error "FILE:LINE: what". Scenario names are
// taken relative to the file's folder.
bool read_fleet_file(const std::string& path, FleetSettings& s, std::string& error);

// "SHARE,AT,FOR" (cut), "AT,FOR" (outage), "BOX,AT,FOR" (power cut),
// "NODE,AT,FOR" (node stop): false with error when the text is not one.
bool parse_fault(Fault::Kind kind, const std::string& text, Fault& out, std::string& error);

// Checks what a file and the command line may each give only half of
// (faults against the boxes and nodes there are); false with error.
bool check_settings(const FleetSettings& s, std::string& error);

}  // namespace fleet

#endif
