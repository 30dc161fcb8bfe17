// SPDX-License-Identifier: MIT
// uplinkd's configuration (uplinkd.toml, documented key by key in the
// shipped file and in uplinkd(8)).
#ifndef UPLINKD_SETTINGS_H
#define UPLINKD_SETTINGS_H

#include <string>
#include <vector>

#include "transport.h"

namespace uplinkd {

constexpr const char* kDefaultConfig = "/etc/telematics-kit/uplinkd.toml";

struct Settings {
    // [box]
    std::string box;  // empty: the platform's serial number, else the host name

    // [mqtt]
    TransportSettings mqtt;
    std::string password_file;
    double status_interval = 300;  // seconds between status messages

    // [store]
    std::string store = "/var/lib/telematics-kit/uplinkd";
    double max_store_mb = 64;
    double commit_interval = 1;  // seconds

    // [status]
    std::string socket = "/run/uplinkd/uplinkd.sock";
    std::string group = "uplinkd";

    // [time]
    std::vector<std::string> synchronized;  // empty: the kernel's own state (adjtimex)

    // [position]
    std::string gps = "/dev/ttyS2";  // empty: no position source
    double moving_every = 5, parked_every = 300;  // seconds
    double moving_speed = 3;                      // km/h above which the vehicle moves

    // [platform]
    std::string platform = "/run/morad/morad.sock";  // empty: no platform source
    double platform_every = 60;                      // seconds between supply readings
    double voltage_deadband = 0.2;                   // volts
    double platform_heartbeat = 600;                 // seconds: the voltage at least this often
};

// Reads path; a missing file is the defaults when missing_ok. False with
// error ("FILE:LINE: what") for any mistake.
bool read_settings(const std::string& path, bool missing_ok, Settings& out, std::string& error);

// "HOST:PORT" (IPv6 in brackets); false when it is not one.
bool parse_broker(const std::string& text, Broker& out);

}  // namespace uplinkd

#endif
