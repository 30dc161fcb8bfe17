// SPDX-License-Identifier: MIT
#include "settings.h"

#include <sys/stat.h>

#include <cstdio>

#include "config.h"

namespace morad {

namespace {

// HH:MM into hour and minute.
bool parse_clock(const std::string& text, int* hour, int* minute) {
    unsigned h = 0, m = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%2u:%2u%c", &h, &m, &end) != 2 || h > 23 || m > 59 || text.size() != 5)
        return false;
    *hour = int(h);
    *minute = int(m);
    return true;
}

void read_shutdown(svc::TableReader& r, Settings& s) {
    r.text("hooks", s.hooks)
        .number("hook_limit", s.hook_limit, 0.1, 3600)
        .texts("command", s.command)
        .number("command_room", s.command_room, 0, 3600)
        .boolean("cancel_on_ignition", s.cancel_on_ignition);
}

void read_controller(svc::TableReader& r, Settings& s) {
    r.integer("force_shutdown_delay", s.force_shutdown_delay, 0, 0xFFFF);
    r.tables("event_delay", [&s](svc::TableReader& e) {
        EventDelay d;
        e.integer("event", d.event, 0, 9);
        d.set = e.raw().contains("delay");
        e.integer("delay", d.delay, 0, 0xFFFF);
        s.event_delays.push_back(d);
    });
}

void read_watchdog(svc::TableReader& r, Settings& s) {
    r.boolean("enabled", s.watchdog)
        .integer("timeout", s.watchdog_timeout, 2, 65535)
        .number("interval", s.watchdog_interval, 0, 65535)
        .boolean("leave_armed", s.leave_armed);
    if (r.ok() && s.watchdog_interval >= s.watchdog_timeout)
        r.fail("interval", "the interval must be shorter than the time-out");
}

void read_clock(svc::TableReader& r, Settings& s) {
    r.boolean("enabled", s.clock)
        .texts("set_command", s.set_clock)
        .texts("synchronized_command", s.synchronized)
        .number("rtc_interval", s.rtc_interval, 0, 1e7);
}

void read_wakeup(svc::TableReader& r, Settings& s) {
    std::string time;
    r.text("mode", s.wake_mode).text("time", time).integer("week_day", s.wake_week_day, 0, 6);
    if (!r.ok())
        return;
    if (s.wake_mode != "leave" && s.wake_mode != "off" && s.wake_mode != "hourly" && s.wake_mode != "daily" &&
        s.wake_mode != "weekly")
        r.fail("mode", "mode is one of leave, off, hourly, daily, weekly");
    else if (!time.empty() && !parse_clock(time, &s.wake_hour, &s.wake_minute))
        r.fail("time", "time is HH:MM, in UTC");
}

void read_socket(svc::TableReader& r, Settings& s) {
    long long clients = (long long)s.limits.max_clients, per_user = (long long)s.limits.per_user;
    r.text("path", s.socket)
        .text("group", s.group)
        .text("admin_group", s.admin_group)
        .integer("max_clients", clients, 1, 4096)
        .integer("max_clients_per_user", per_user, 1, 4096)
        .number("idle_timeout", s.limits.idle_timeout, 0, 86400);
    s.limits.max_clients = size_t(clients);
    s.limits.per_user = size_t(per_user);
    if (r.ok() && (s.socket.empty() || s.socket[0] != '/'))
        r.fail("path", "the socket path must be absolute");
}

}  // namespace

bool read_settings(const std::string& path, bool missing_ok, Settings* out, std::string& error) {
    struct stat st;
    if (missing_ok && ::stat(path.c_str(), &st) != 0) {
        *out = Settings();
        return true;
    }
    svc::TomlFile file;
    if (!file.load(path, error))
        return false;
    Settings s;
    svc::TableReader r(file.root(), file.name());
    r.table("shutdown", [&s](svc::TableReader& t) { read_shutdown(t, s); })
        .table("controller", [&s](svc::TableReader& t) { read_controller(t, s); })
        .table("watchdog", [&s](svc::TableReader& t) { read_watchdog(t, s); })
        .table("clock", [&s](svc::TableReader& t) { read_clock(t, s); })
        .table("wakeup", [&s](svc::TableReader& t) { read_wakeup(t, s); })
        .table("socket", [&s](svc::TableReader& t) { read_socket(t, s); });
    if (!r.finish(error))
        return false;
    *out = s;
    return true;
}

}  // namespace morad
