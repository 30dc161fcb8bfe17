// SPDX-License-Identifier: MIT
#include "settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "telksig.h"

namespace uplinkd {
namespace {

// Turns the TOML configuration into one Settings value. read_settings fills a local copy that
// starts from the defaults, hands each table to its reader below, and copies the result out only
// once the whole file has passed, so a failed load leaves the caller's settings untouched. The
// readers share that copy, and the first check on a table that fails is reported through
// TableReader::fail. Signals depend on their order: each one is checked against those read before
// it, and its bus half and its plan half go into two lists that must stay in step.
void read_mqtt(svc::TableReader& r, Settings& s) {
    std::vector<std::string> brokers;
    // These three settings are read through locals because the file's form differs from the stored
    // one. The locals start from the current settings, so one that is not changed writes the same
    // value back.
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
    // The conversions and cross-checks below need every value of the table, so a failed read ends
    // here.
    if (!r.ok())
        return;
    s.mqtt.max_message_bytes = static_cast<size_t>(max_bytes);
    // Cleared first, so that the file's brokers do not join the localhost entry set by
    // read_settings.
    s.mqtt.brokers.clear();
    for (const std::string& b : brokers) {
        Broker one;
        if (!parse_broker(b, one)) {
            r.fail("brokers", "\"" + b + "\" is not HOST:PORT");
            return;
        }
        s.mqtt.brokers.push_back(one);
    }
    // The setting holds MQTT's protocol level, not its version: 3.1.1 is level 4 on the wire.
    if (protocol == "3.1.1" || protocol == "5")
        s.mqtt.protocol = protocol == "5" ? 5 : 4;
    else
        r.fail("protocol", "protocol is \"3.1.1\" or \"5\"");
    if (compress == "zstd" || compress == "none")
        s.mqtt.zstd = compress == "zstd";
    else
        r.fail("compress", "compress is \"none\" or \"zstd\"");
    // Compared after both are read, so the order of the keys does not matter: a minimum of 20 with
    // a maximum of 10 is refused either way.
    if (s.mqtt.reconnect_max < s.mqtt.reconnect_min)
        r.fail("reconnect_max", "reconnect_max must not be below reconnect_min");
    // Both or neither may be set; the error is put on the one that is missing.
    if (s.mqtt.cert.empty() != s.mqtt.key.empty())
        r.fail(s.mqtt.cert.empty() ? "key" : "cert", "a client certificate needs its key and the key its certificate");
    if (!s.mqtt.cert.empty() && s.mqtt.ca.empty())
        r.fail("cert", "a client certificate needs the broker's CA (ca)");
    // MQTT allows # and + in subscriptions but not in the topic of a published message.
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
    // The test for an empty path comes first, so the first character is only looked at when there
    // is one.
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

void read_bus(svc::TableReader& r, Settings& s) {
    r.boolean("enabled", s.bus)
        .text("endpoint", s.bus_settings.endpoint)
        .text("device", s.bus_settings.device)
        .texts("dbc", s.bus_settings.dbc)
        .integer("obd2_channel", s.bus_settings.obd2_channel, 0, 1);
}

// A PID is asked at its period, so it needs one; the signals library must
// know how to decode it.
void read_pid(svc::TableReader& r, const Settings& s, BusSignal& sig, const Settings::SignalPlan& plan) {
    // The mask keeps the text at two hex digits, so PID 12 reads 0x0C in the messages.
    char pid[12];
    std::snprintf(pid, sizeof pid, "0x%02X", static_cast<unsigned>(sig.pid) & 0xFF);
    if (!sig.name.empty())
        r.fail("pid", std::string("a signal has a name or an OBD-II pid, not both (") + pid + ")");
    else if (!telksig_obd2_pid_name(static_cast<uint8_t>(sig.pid)))
        r.fail("pid", std::string("the signals library does not decode OBD-II PID ") + pid);
    else if (plan.every < 0.1)
        r.fail("pid", std::string("OBD-II PID ") + pid + " needs every (at least 0.1 s): it is asked that often");
    // The new signal joins the list only after this check, so it cannot match itself. Signals
    // planned by name keep pid -1 and do not collide.
    for (const BusSignal& other : s.bus_settings.signals)
        if (r.ok() && other.pid == sig.pid)
            r.fail("pid", std::string("OBD-II PID ") + pid + " is planned twice");
    // The poller gets its period from the bus signal, not from the plan entry, so it is copied
    // over.
    sig.every = plan.every;
}

void read_signal(svc::TableReader& r, Settings& s) {
    BusSignal sig;
    Settings::SignalPlan plan;
    r.text("name", sig.name)
        .integer("pid", sig.pid, 0, 255)
        .text("as", sig.as)
        .number("every", plan.every, 0, 86400)
        .boolean("on_change", plan.on_change)
        .number("deadband", plan.deadband, 0, 1e12)
        .number("heartbeat", plan.heartbeat, 0, 86400);
    // A pid of 0 or more selects the OBD-II rules; the default of -1 means the signal goes by
    // name. A named signal needs one of the three triggers, and a deadband alone is not one.
    if (r.ok() && sig.pid >= 0)
        read_pid(r, s, sig, plan);
    else if (r.ok() && sig.name.empty())
        r.fail("name", "a signal needs its name (or an OBD-II pid)");
    else if (r.ok() && plan.every == 0 && !plan.on_change && plan.heartbeat == 0)
        r.fail("name", "signal " + sig.name + " is never sent: give every, on_change or heartbeat");
    // Both lists grow together, so index i is the same signal in each. Pushing to one without the
    // other would pair signals with the wrong plans.
    s.bus_settings.signals.push_back(sig);
    s.signal_plans.push_back(plan);
}

// The names an event table may use; a new event has to be added here before the configuration can
// give it a window.
const char* const kEvents[] = {"ignition_on",         "ignition_off",         "power_off_notice",
                               "gsensor_alarm",       "trouble_code_active",  "trouble_code_cleared",
                               "fix_lost",            "fix_regained"};

void read_event(svc::TableReader& r, Settings& s) {
    std::string name;
    Settings::Window w;
    r.text("name", name).number("before", w.before, 0, 600).number("after", w.after, 0, 600);
    if (!r.ok())
        return;
    // A second table for the same event replaces the window of the first.
    if (std::find(std::begin(kEvents), std::end(kEvents), name) == std::end(kEvents))
        r.fail("name", "no event is called \"" + name + "\"");
    else
        s.windows[name] = w;
}

}  // namespace

bool parse_broker(const std::string& text, Broker& out) {
    // The last colon splits host from port, so "[::1]:1883" gives "[::1]" and 1883. An empty host
    // or port is refused here.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3)
            return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // Without brackets "::1:1883" could be an address alone or an address with a port, so it
        // is refused.
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value would look like a
    // failure. The check of *end refuses trailing text such as "1883x".
    errno = 0;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (errno || *end || port < 1 || port > 65535)
        return false;
    // Written only after every check, so a refused text leaves out as it was.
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
        .table("platform", [&s](svc::TableReader& t) { read_platform(t, s); })
        .table("bus", [&s](svc::TableReader& t) { read_bus(t, s); })
        .tables("signal", [&s](svc::TableReader& t) { read_signal(t, s); })
        .tables("event", [&s](svc::TableReader& t) { read_event(t, s); })
        .table("trip", [&s](svc::TableReader& t) { t.text("fuel", s.trip_fuel); });
    if (!r.finish(error))
        return false;
    // The only place where values from the file reach the caller.
    out = s;
    return true;
}

}  // namespace uplinkd
