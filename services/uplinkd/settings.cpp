// SPDX-License-Identifier: MIT
#include "settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "config.h"

namespace uplinkd {
namespace {

void read_mqtt(svc::TableReader& r, Settings& s) {
    std::vector<std::string> brokers;
    std::string protocol = s.mqtt.protocol == 5 ? "5" : "3.1.1";
    std::string compress = s.mqtt.zstd ? "zstd" : "none";
    long long max_bytes = static_cast<long long>(s.mqtt.max_message_bytes);
    r.texts("brokers", brokers)
        .text("prefix", s.mqtt.prefix)
        .integer("keepalive", s.mqtt.keepalive, 5, 65535)
        .text("protocol", protocol)
        .text("ca", s.mqtt.ca)
        .text("cert", s.mqtt.cert)
        .text("key", s.mqtt.key)
        .text("user", s.mqtt.user)
        .text("password_file", s.password_file)
        .integer("max_message_bytes", max_bytes, 1024, 256 * 1024 * 1024)
        .number("max_publish_rate", s.mqtt.max_publish_rate, 0.1, 100000)
        .integer("max_inflight", s.mqtt.max_inflight, 1, 65535)
        .text("compress", compress)
        .number("reconnect_min", s.mqtt.reconnect_min, 0.1, 3600)
        .number("reconnect_max", s.mqtt.reconnect_max, 0.1, 86400)
        .number("status_interval", s.status_interval, 1, 86400);
    if (!r.ok())
        return;
    s.mqtt.max_message_bytes = static_cast<size_t>(max_bytes);
    s.mqtt.brokers.clear();
    for (const std::string& b : brokers) {
        Broker one;
        if (!parse_broker(b, one)) {
            r.fail("brokers", "\"" + b + "\" is not HOST:PORT");
            return;
        }
        s.mqtt.brokers.push_back(one);
    }
    if (protocol == "3.1.1" || protocol == "5")
        s.mqtt.protocol = protocol == "5" ? 5 : 4;
    else
        r.fail("protocol", "protocol is \"3.1.1\" or \"5\"");
    if (compress == "zstd" || compress == "none")
        s.mqtt.zstd = compress == "zstd";
    else
        r.fail("compress", "compress is \"none\" or \"zstd\"");
    if (s.mqtt.reconnect_max < s.mqtt.reconnect_min)
        r.fail("reconnect_max", "reconnect_max must not be below reconnect_min");
    if (s.mqtt.cert.empty() != s.mqtt.key.empty())
        r.fail(s.mqtt.cert.empty() ? "key" : "cert", "a client certificate needs its key and the key its certificate");
    if (!s.mqtt.cert.empty() && s.mqtt.ca.empty())
        r.fail("cert", "a client certificate needs the broker's CA (ca)");
    if (s.mqtt.prefix.empty() || s.mqtt.prefix.find_first_of("#+") != std::string::npos)
        r.fail("prefix", "the topic prefix must be a topic without wildcards");
}

void read_store(svc::TableReader& r, Settings& s) {
    r.text("dir", s.store)
        .number("max_store_mb", s.max_store_mb, 0.1, 1e6)
        .number("commit_interval", s.commit_interval, 0.01, 3600);
}

void read_status(svc::TableReader& r, Settings& s) {
    r.text("socket", s.socket).text("group", s.group);
    if (r.ok() && (s.socket.empty() || s.socket[0] != '/'))
        r.fail("socket", "the socket path must be absolute");
}

void read_position(svc::TableReader& r, Settings& s) {
    r.text("device", s.gps)
        .number("moving_every", s.moving_every, 0.1, 86400)
        .number("parked_every", s.parked_every, 0.1, 86400)
        .number("moving_speed", s.moving_speed, 0, 1000);
}

void read_platform(svc::TableReader& r, Settings& s) {
    r.text("socket", s.platform)
        .number("every", s.platform_every, 0.1, 86400)
        .number("voltage_deadband", s.voltage_deadband, 0, 100)
        .number("heartbeat", s.platform_heartbeat, 1, 86400);
}

}  // namespace

bool parse_broker(const std::string& text, Broker& out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3)
            return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (errno || *end || port < 1 || port > 65535)
        return false;
    out.host = host;
    out.port = static_cast<int>(port);
    return true;
}

bool read_settings(const std::string& path, bool missing_ok, Settings& out, std::string& error) {
    Settings s;
    s.mqtt.brokers = {Broker{"localhost", 1883}};
    struct stat st;
    if (missing_ok && ::stat(path.c_str(), &st) != 0) {
        out = s;
        return true;
    }
    svc::TomlFile file;
    if (!file.load(path, error))
        return false;
    svc::TableReader r(file.root(), file.name());
    r.table("box", [&s](svc::TableReader& t) { t.text("id", s.box); })
        .table("mqtt", [&s](svc::TableReader& t) { read_mqtt(t, s); })
        .table("store", [&s](svc::TableReader& t) { read_store(t, s); })
        .table("status", [&s](svc::TableReader& t) { read_status(t, s); })
        .table("time", [&s](svc::TableReader& t) { t.texts("synchronized_command", s.synchronized); })
        .table("position", [&s](svc::TableReader& t) { read_position(t, s); })
        .table("platform", [&s](svc::TableReader& t) { read_platform(t, s); });
    if (!r.finish(error))
        return false;
    out = s;
    return true;
}

}  // namespace uplinkd
