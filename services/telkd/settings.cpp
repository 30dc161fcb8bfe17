// SPDX-License-Identifier: MIT
#include "settings.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"

namespace telkd {

namespace {

struct Named {
    const char* name;
    int value;
};

const Named kModes[] = {{"can", TELK_MODE_CAN}, {"j1939", TELK_MODE_J1939}, {"obd2", TELK_MODE_OBD2},
                        {"j1708", TELK_MODE_J1708}, {"j1587", TELK_MODE_J1587}};

const Named kSpeeds[] = {{"125k", TELK_CAN_SPEED_125K}, {"250k", TELK_CAN_SPEED_250K},
                         {"500k", TELK_CAN_SPEED_500K}, {"1m", TELK_CAN_SPEED_1M},
                         {"100k", TELK_CAN_SPEED_100K}, {"666k", TELK_CAN_SPEED_666K},
                         {"800k", TELK_CAN_SPEED_800K}, {"615k", TELK_CAN_SPEED_615K},
                         {"50k", TELK_CAN_SPEED_50K},   {"20k", TELK_CAN_SPEED_20K},
                         {"10k", TELK_CAN_SPEED_10K},   {"83k", TELK_CAN_SPEED_83K}};

template <size_t N>
bool lookup(const Named (&table)[N], const std::string& name, int& out) {
    for (const Named& n : table)
        if (name == n.name) {
            out = n.value;
            return true;
        }
    return false;
}

template <size_t N>
const char* name_of(const Named (&table)[N], int value) {
    for (const Named& n : table)
        if (n.value == value)
            return n.name;
    return "?";
}

// A CAN channel carries CAN, J1939 or OBD-II; the J1708 port J1708 or J1587.
bool can_mode(const std::string& name, telk_mode& out) {
    int v;
    if (!lookup(kModes, name, v) || v > TELK_MODE_OBD2)
        return false;
    out = telk_mode(v);
    return true;
}

bool port_mode(const std::string& name, telk_mode& out) {
    int v;
    if (!lookup(kModes, name, v) || v < TELK_MODE_J1708)
        return false;
    out = telk_mode(v);
    return true;
}

bool speed(const std::string& name, telk_can_speed& out) {
    int v;
    if (!lookup(kSpeeds, name, v))
        return false;
    out = telk_can_speed(v);
    return true;
}

bool count(const char* text, size_t min, size_t max, size_t& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || text[0] == '-' || v < min || v > max)
        return false;
    out = size_t(v);
    return true;
}

void read_channel(svc::TableReader& r, ChannelSettings& c) {
    std::string mode = mode_name(c.mode), rate = speed_name(c.speed);
    r.text("mode", mode).text("speed", rate).boolean("listen_only", c.listen_only);
    if (!can_mode(mode, c.mode))
        r.fail("mode", "\"" + mode + "\" is no CAN channel mode (can, j1939, obd2)");
    if (!speed(rate, c.speed))
        r.fail("speed", "\"" + rate + "\" is no bit rate (125k, 250k, 500k, 1m, 100k, 666k, 800k, 615k, 50k, 20k, 10k, 83k)");
}

enum Option {
    kConfig = 256,
    kEndpoint,
    kGroup,
    kMode0,
    kMode1,
    kSpeed0,
    kSpeed1,
    kListen0,
    kListen1,
    kJ1708,
    kReset,
    kSocketcand,
    kBeacon,
    kMaxClients,
    kQueueBytes,
};

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"config", required_argument, nullptr, kConfig},
    {"endpoint", required_argument, nullptr, kEndpoint},
    {"group", required_argument, nullptr, kGroup},
    {"can0", required_argument, nullptr, kMode0},
    {"can1", required_argument, nullptr, kMode1},
    {"can0-speed", required_argument, nullptr, kSpeed0},
    {"can1-speed", required_argument, nullptr, kSpeed1},
    {"can0-listen-only", no_argument, nullptr, kListen0},
    {"can1-listen-only", no_argument, nullptr, kListen1},
    {"j1708", required_argument, nullptr, kJ1708},
    {"reset-controller", no_argument, nullptr, kReset},
    {"socketcand", required_argument, nullptr, kSocketcand},
    {"beacon", no_argument, nullptr, kBeacon},
    {"max-clients", required_argument, nullptr, kMaxClients},
    {"queue-bytes", required_argument, nullptr, kQueueBytes},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

const char* mode_name(telk_mode mode) { return name_of(kModes, mode); }

bool split_address(const std::string& text, std::string& address, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    address = text.substr(0, colon);
    if (address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    size_t value;
    if (address.empty() || !count(text.c_str() + colon + 1, 0, 65535, value))
        return false;
    port = int(value);
    return true;
}

namespace {
bool socketcand_setting(const std::string& text) {
    std::string address;
    int port;
    return text == "off" || split_address(text, address, port);
}
}  // namespace
const char* speed_name(telk_can_speed s) { return name_of(kSpeeds, s); }

bool read_config(const std::string& path, Settings& settings, std::string& error) {
    svc::TomlFile file;
    if (!file.load(path, error))
        return false;
    Settings s = settings;
    svc::TableReader r(file.root(), file.name());
    long long clients = (long long)s.max_clients, per_user = (long long)s.max_clients_per_user;
    long long queued = (long long)s.max_queued_bytes;
    std::string j1708 = mode_name(s.j1708);
    r.text("device", s.device)
        .text("endpoint", s.endpoint)
        .text("group", s.group)
        .integer("max_clients", clients, 1, 4096)
        .integer("max_clients_per_user", per_user, 1, 4096)
        .number("idle_timeout", s.idle_timeout, 0, 86400)
        .integer("max_queued_bytes", queued, 4096, 1ll << 30)
        .boolean("verbose", s.verbose)
        .table("can0", [&](svc::TableReader& t) { read_channel(t, s.can[0]); })
        .table("can1", [&](svc::TableReader& t) { read_channel(t, s.can[1]); })
        .table("j1708", [&](svc::TableReader& t) {
            t.text("mode", j1708);
            if (!port_mode(j1708, s.j1708))
                t.fail("mode", "\"" + j1708 + "\" is no J1708 port mode (j1708, j1587)");
        })
        .table("socketcand", [&](svc::TableReader& t) {
            t.text("listen", s.socketcand).boolean("beacon", s.beacon).text("name", s.name);
            if (!socketcand_setting(s.socketcand))
                t.fail("listen", "\"" + s.socketcand + "\" is neither ADDR:PORT nor off");
        });
    if (!r.finish(error))
        return false;
    s.max_clients = size_t(clients);
    s.max_clients_per_user = size_t(per_user);
    s.max_queued_bytes = size_t(queued);
    settings = s;
    return true;
}

Parse parse_command_line(int argc, char** argv, Settings& settings, std::string& error) {
    // First pass: only the file's name, so that the options override it.
    opterr = 0;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "hv", kOptions, nullptr)) != -1;) {
        if (c == kConfig) {
            settings.config = optarg;
            settings.config_given = true;
        }
    }
    struct stat st;
    if (settings.config_given || stat(settings.config.c_str(), &st) == 0) {
        if (!read_config(settings.config, settings, error))
            return Parse::exit_usage;
    }

    opterr = 1;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "hv", kOptions, nullptr)) != -1;) {
        const std::string arg = optarg ? optarg : "";
        bool ok = true;
        switch (c) {
        case 'h':
            print_usage(argv[0]);
            return Parse::exit_ok;
        case 'v':
            settings.verbose = true;
            break;
        case kConfig:
            break;
        case kEndpoint:
            settings.endpoint = arg;
            ok = !arg.empty();
            break;
        case kGroup:
            settings.group = arg;
            ok = !arg.empty();
            break;
        case kMode0:
        case kMode1:
            ok = can_mode(arg, settings.can[c - kMode0].mode);
            break;
        case kSpeed0:
        case kSpeed1:
            ok = speed(arg, settings.can[c - kSpeed0].speed);
            break;
        case kListen0:
        case kListen1:
            settings.can[c - kListen0].listen_only = true;
            break;
        case kJ1708:
            ok = port_mode(arg, settings.j1708);
            break;
        case kReset:
            settings.reset_controller = true;
            break;
        case kSocketcand:
            settings.socketcand = arg;
            ok = socketcand_setting(arg);
            break;
        case kBeacon:
            settings.beacon = true;
            break;
        case kMaxClients:
            ok = count(optarg, 1, 4096, settings.max_clients);
            break;
        case kQueueBytes:
            ok = count(optarg, 4096, size_t(1) << 30, settings.max_queued_bytes);
            break;
        default:
            error = "see --help";
            return Parse::exit_usage;
        }
        if (!ok) {
            error = std::string("bad value for --") + kOptions[0].name;
            for (const option& o : kOptions)
                if (o.val == c)
                    error = "bad value \"" + arg + "\" for --" + o.name;
            return Parse::exit_usage;
        }
    }
    if (optind < argc)
        settings.device = argv[optind++];
    if (optind < argc) {
        error = std::string("unexpected argument \"") + argv[optind] + "\"";
        return Parse::exit_usage;
    }
    if (settings.device.empty()) {
        error = "no DEVICE given (the controller's serial device)";
        return Parse::exit_usage;
    }
    return Parse::run;
}

void print_usage(const char* program) {
    std::printf(
        "Usage: %s [OPTION]... DEVICE\n"
        "Owns the vehicle-bus controller on DEVICE and shares it: programs using\n"
        "libtelk give telk_init the endpoint path instead of the device, and\n"
        "socketcand clients (python-can and others) reach can0 and can1 over TCP.\n"
        "\n"
        "  --config FILE          configuration file (default /etc/telematics-kit/telkd.toml)\n"
        "  --endpoint PATH        the libtelk clients' socket (default /run/telkd/telkd.sock)\n"
        "  --group NAME           the group that may connect besides root (default telk)\n"
        "  --can0 MODE, --can1 MODE\n"
        "                         channel mode: can, j1939 or obd2 (default can)\n"
        "  --can0-speed RATE, --can1-speed RATE\n"
        "                         bit rate: 125k 250k 500k 1m 100k 666k 800k 615k 50k 20k\n"
        "                         10k 83k (default 250k)\n"
        "  --can0-listen-only, --can1-listen-only\n"
        "                         no acknowledge, no transmit on that channel\n"
        "  --j1708 MODE           J1708 port mode: j1708 or j1587 (default j1708)\n"
        "  --reset-controller     reset the controller's firmware before serving\n"
        "  --socketcand ADDR:PORT serve the socketcand protocol there (for instance\n"
        "                         127.0.0.1:29536); \"off\" (the default) for none. The\n"
        "                         protocol has no authentication: whoever reaches the\n"
        "                         address may use the buses.\n"
        "  --beacon               broadcast the socketcand discovery beacon (UDP 42000)\n"
        "  --max-clients N        most clients of each endpoint (default 32)\n"
        "  --queue-bytes N        bytes queued per client before its oldest messages\n"
        "                         are dropped (default 1048576)\n"
        "  -v, --verbose          log debug messages\n"
        "  -h, --help             this help\n"
        "\n"
        "Once it serves it prints \"endpoint PATH\" and \"socketcand ADDR:PORT\" on\n"
        "standard output. SIGHUP reloads the configuration file; SIGTERM ends it.\n",
        program);
}

}  // namespace telkd
