// SPDX-License-Identifier: MIT
// What telkd is told: the command line over the configuration file
// (/etc/telematics-kit/telkd.toml) over the built-in defaults. The bus-wide
// settings (channel modes, bit rates, listen-only, the J1708 port's mode)
// are the daemon's alone; clients may only ask for what is in force.
#ifndef TELKD_SETTINGS_H
#define TELKD_SETTINGS_H

#include <cstddef>
#include <string>

#include "connections.h"
#include "telk.h"

namespace telkd {

struct ChannelSettings {
    telk_mode mode = TELK_MODE_CAN;
    telk_can_speed speed = TELK_CAN_SPEED_250K;
    bool listen_only = false;
};

struct Settings {
    std::string config = "/etc/telematics-kit/telkd.toml";
    bool config_given = false;  // named on the command line: it must exist
    std::string device;
    std::string endpoint = "/run/telkd/telkd.sock";
    std::string group = "telk";
    ChannelSettings can[2];
    telk_mode j1708 = TELK_MODE_J1708;
    bool reset_controller = false;  // a firmware reset before serving
    // The socketcand protocol has no authentication: off unless asked for.
    std::string socketcand = "off";  // "ADDR:PORT", or "off": no socketcand server
    bool beacon = false;
    std::string name = "telkd";  // the beacon's name
    size_t max_clients = 32;           // of each front end
    size_t max_clients_per_user = 8;  // of each front end
    double idle_timeout = 60;         // seconds; 0: never
    size_t max_queued_bytes = 1 << 20;  // per client
    bool verbose = false;

    svc::ConnectionLimits limits() const { return {max_clients, max_clients_per_user, idle_timeout}; }
};

// Reads the command line into settings: the configuration file (the one
// named, else the default when it exists) first, then the options over it.
// 0 to go on; otherwise the exit status (0 after --help, 2 for a mistake,
// with the message in error).
enum class Parse { run, exit_ok, exit_usage };
Parse parse_command_line(int argc, char** argv, Settings& settings, std::string& error);

// Reads the configuration file over settings: false with error
// ("FILE:LINE: what") on a mistake, settings then unchanged.
bool read_config(const std::string& path, Settings& settings, std::string& error);

// "ADDR:PORT" (an IPv6 address in brackets) split; false when malformed.
// Port 0 asks for any free port.
bool split_address(const std::string& text, std::string& address, int& port);

// Names as the options and the file spell them.
const char* mode_name(telk_mode mode);
const char* speed_name(telk_can_speed speed);

void print_usage(const char* program);

}  // namespace telkd

#endif
