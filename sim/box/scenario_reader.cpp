// SPDX-License-Identifier: MIT
// Reading a scenario file (see scenario.h) with the services' configuration
// reader: every mistake names its line, and nothing is half read.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "config.h"
#include "route.h"
#include "scenario.h"

namespace boxsim {

namespace {

// Turns scenario text into a checked Scenario. read_scenario() loads the file,
// read_scenario_text() parses it, and read_root() passes one root reader through a function for
// each table. The trip comes first because its duration limits every time in the other tables.
// Mistakes are recorded in the readers, with the key they belong to, and come out at the end
// through finish(). The caller's Scenario is replaced only when everything was accepted.
constexpr double kMaxDuration = 7 * 24 * 3600.0;
// The tables of a scenario, each read by a read_TABLE() below.
constexpr const char* kTables[] = {"trip", "supply", "vehicle", "receiver", "motion", "faults"};

// Reads the times of a scenario: each within the trip, none before the one
// read before it in the same list.
class Times {
public:
    explicit Times(double duration) : duration(duration) {}
    // The time at `key`, not before *previous; updates *previous. The
    // caller requires the key (an absent one is 0 meanwhile).
    double at(svc::TableReader& r, const char* key, double* previous) const {
        double t = -1;
        // An absent key leaves *previous alone, so it cannot upset the order of the entries after
        // it.
        if (!r.raw().get(key))
            return 0;
        r.number(key, t, 0, duration);
        // Equal times are allowed: after 20 another 20 passes and 15 fails. The test is skipped
        // after an earlier mistake, when t may not hold a value that was read.
        if (r.ok() && t < *previous)
            r.fail(key, "goes back in time (the one before is at " + number(*previous) + " s)");
        *previous = t;
        return t;
    }
    // An interval from `from` (which the caller requires) until `until` (or
    // the end).
    Interval interval(svc::TableReader& r, const char* from, const char* until, double* previous) const {
        // Only the start is written to *previous. Intervals of one list must therefore begin in
        // order but may overlap: 10 to 30 followed by 20 to 40 is accepted.
        Interval i{at(r, from, previous), kForever};
        if (r.raw().get(until)) {
            // The end is compared with its own start through a separate variable, so it does not
            // move the limit for the next interval.
            double u = i.from;
            i.until = at(r, until, &u);
            // at() lets equal times pass, but an interval that ends where it starts would hold at
            // no time.
            if (r.ok() && i.until == i.from)
                r.fail(until, "must be after " + std::string(from));
        }
        return i;
    }
    static std::string number(double v) {
        // A stream writes 90 as "90", where std::to_string would give "90.000000".
        std::ostringstream o;
        o << v;
        return o.str();
    }

private:
    double duration;
};

// Called once a table is read, with the keys it must have: one it lacks is
// reported only when the table holds no unknown key, for a misspelt key
// (`duraton`) is the mistake, not the key it stands for.
void require(svc::TableReader& r, std::initializer_list<const char*> keys, const char* what = "is missing") {
    // finish() is used here only for its verdict, and its text is dropped. The keys must all have
    // been read before this call, or a valid one would still count as unknown.
    std::string unknown;
    for (const char* key : keys)
        if (r.ok() && !r.raw().get(key) && r.finish(unknown))
            r.fail(key, what);
}

// A list of points {at = T, <unit> = V}.
void series(svc::TableReader& r, const Times& times, const char* key, const char* unit, double min, double max,
            Series* out) {
    // Each list starts again from 0, so the times of one series put no limit on another.
    double previous = 0;
    r.tables(key, [&](svc::TableReader& p) {
        Series::Point point{times.at(p, "at", &previous), 0};
        // The value stays 0 when the unit's key is absent, and require() then refuses the point.
        p.number(unit, point.value, min, max);
        require(p, {"at", unit});
        out->points.push_back(point);
    });
}

// "2026-03-02T07:30:00Z" as milliseconds since 1970.
bool utc_text(const std::string& text, long long* ms) {
    struct tm t = {};
    int year, month, day, hour, minute, second;
    char zone = 0, end = 0;
    // The eighth conversion is there to fail: a count of 7 means that exactly one character
    // follows the seconds. Text after the Z would make it 8.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%c", &year, &month, &day, &hour, &minute, &second,
                    &zone, &end) != 7 ||
        zone != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
        year < 1980 || year > 2199)
        return false;
    // struct tm counts years from 1900 and months from 0. timegm() then takes the fields as UTC
    // whatever the local time zone is.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    *ms = static_cast<long long>(timegm(&t)) * 1000;
    return true;
}

// A file the scenario names, from the scenario's folder unless absolute.
void named_file(svc::TableReader& r, const char* key, const std::string& folder, std::string* out) {
    std::string given;
    r.text(key, given);
    // An absent key leaves *out as it was, so an empty name later means that no file was given.
    if (!r.ok() || given.empty())
        return;
    *out = given[0] == '/' || folder.empty() ? given : folder + "/" + given;
    // Opened only to test it, so that an unreadable file is reported at the key that names it.
    std::ifstream probe(*out);
    if (!probe)
        r.fail(key, "cannot read " + *out);
}

// Compares with device_name(), so the spelling in scenario files and in event lines is the same
// one. *d is written only on a match.
bool device_of(const std::string& name, Device* d) {
    for (Device each : {Device::vehicle_bus, Device::system, Device::receiver})
        if (name == device_name(each)) {
            *d = each;
            return true;
        }
    return false;
}

// The fault's device; the caller requires the key.
void device(svc::TableReader& r, Fault* f) {
    std::string name;
    r.text("device", name);
    // An absent key is passed over here, because require() reports it and knows to hold back when
    // another key is misspelt.
    if (r.ok() && r.raw().get("device") && !device_of(name, &f->device))
        r.fail("device", "must be \"vehicle-bus\", \"system\" or \"receiver\"");
}

void read_trip(svc::TableReader& root, Scenario* s) {
    root.table("trip", [&](svc::TableReader& r) {
        std::string start;
        r.text("start", start);
        // Without a start the time stays 0, so the receiver's UTC then begins at 1970.
        if (r.ok() && !start.empty() && !utc_text(start, &s->start_utc_ms))
            r.fail("start", "must be a UTC time such as \"2026-03-02T07:30:00Z\"");
        r.number("duration", s->duration, 1, kMaxDuration);
        require(r, {"duration"});
    });
    // The other tables are read after it: known here, so that a misspelt
    // [trip] is reported as such.
    if (root.ok() && !root.raw().get("trip")) {
        for (const char* table : kTables)
            root.known(table);
        // Runs after the tables have been marked as known, since require() keeps silent while the
        // root holds an unknown name.
        require(root, {"trip"}, "is missing (the trip's start and duration)");
    }
}

void read_supply(svc::TableReader& root, const Times& times, Scenario* s) {
    root.table("supply", [&](svc::TableReader& r) {
        double previous = 0;
        r.tables("ignition", [&](svc::TableReader& p) {
            // The true is only a starting value: "on" has to be given for each switch.
            Switch sw{times.at(p, "at", &previous), true};
            p.boolean("on", sw.on);
            require(p, {"at", "on"});
            s->ignition.push_back(sw);
        });
        series(r, times, "voltage", "volts", 0, 60, &s->voltage);
    });
}

void read_vehicle(svc::TableReader& root, const Times& times, const std::string& folder, Scenario* s) {
    root.table("vehicle", [&](svc::TableReader& r) {
        series(r, times, "speed", "kmh", 0, 250, &s->vehicle_speed);
        series(r, times, "engine_speed", "rpm", 0, 8000, &s->engine_speed);
        series(r, times, "pedal", "percent", 0, 100, &s->pedal);
        series(r, times, "coolant", "celsius", -40, 210, &s->coolant);
        series(r, times, "fuel_rate", "lph", 0, 3200, &s->fuel_rate);
        r.number("fuel_used", s->fuel_used, 0, 2e9);
        double previous = 0;
        r.tables("trouble_codes", [&](svc::TableReader& p) {
            // Without "until" the code stays active to the end, and without "occurrences" it
            // counts 1.
            TroubleCodeSpan c{0, 0, 1, times.interval(p, "from", "until", &previous)};
            long long spn = 0;
            int fmi = 0, occurrences = 1;
            // The values are read into wider types and narrowed below. The limits make that
            // lossless: (1 << 19) - 1 is 524287, which fits uint32_t, and 31 and 126 fit uint8_t.
            p.integer("spn", spn, 1, (1 << 19) - 1).integer("fmi", fmi, 0, 31).integer("occurrences", occurrences, 1,
                                                                                     126);
            require(p, {"from", "spn", "fmi"});
            c.spn = uint32_t(spn);
            c.fmi = uint8_t(fmi);
            c.occurrences = uint8_t(occurrences);
            s->trouble_codes.push_back(c);
        });
        named_file(r, "candump", folder, &s->candump);
    });
}

void read_receiver(svc::TableReader& root, const Times& times, const std::string& folder, Scenario* s) {
    root.table("receiver", [&](svc::TableReader& r) {
        r.tables("route", [&](svc::TableReader& p) {
            LatLon at{0, 0};
            p.number("lat", at.latitude, -90, 90).number("lon", at.longitude, -180, 180);
            require(p, {"lat", "lon"});
            s->route.push_back(at);
        });
        std::string gpx;
        named_file(r, "gpx", folder, &gpx);
        named_file(r, "nmea", folder, &s->nmea);
        if (r.ok() && !gpx.empty()) {
            std::string why;
            // Tested before the file is read, because read_gpx() replaces the whole list and the
            // points given in the scenario would vanish without a word.
            if (!s->route.empty())
                r.fail("gpx", "replaces the route: give one of them");
            else if (!read_gpx(gpx, &s->route, &why))
                r.fail("gpx", why);
        }
        // By now the route also holds the points of a GPX file, so this one test refuses a log
        // together with either source.
        if (r.ok() && !s->nmea.empty() && !s->route.empty())
            r.fail("nmea", "replaces the route: give one of them");
        // A single point can only come from the list, as read_gpx() refuses fewer than two. No
        // route at all is allowed: the receiver then reports no fix.
        if (r.ok() && s->route.size() == 1)
            r.fail("route", "needs two points at least");
        r.number("altitude", s->altitude, -500, 9000);
        double previous = 0;
        r.tables("no_fix", [&](svc::TableReader& p) {
            s->no_fix.push_back(times.interval(p, "from", "until", &previous));
            require(p, {"from"});
        });
        // Antenna changes have their own order and may begin before the last interval without a
        // fix.
        previous = 0;
        r.tables("antenna", [&](svc::TableReader& p) {
            AntennaChange a{times.at(p, "at", &previous), gpssim::Antenna::ok};
            std::string state;
            p.text("state", state);
            require(p, {"at", "state"});
            bool known = false;
            // "unreported" is not offered: it is the receiver's state until the first change and
            // cannot be set again from a scenario.
            for (gpssim::Antenna each : {gpssim::Antenna::ok, gpssim::Antenna::open, gpssim::Antenna::short_circuit})
                if (state == antenna_name(each)) {
                    a.state = each;
                    known = true;
                }
            if (p.ok() && !known)
                p.fail("state", "must be \"ok\", \"open\" or \"short\"");
            s->antenna.push_back(a);
        });
    });
}

void read_motion(svc::TableReader& root, const Times& times, Scenario* s) {
    root.table("motion", [&](svc::TableReader& r) {
        double previous = 0;
        r.tables("alarms", [&](svc::TableReader& p) {
            // Axes that are not given read 0, and "alarm" ends the event line when no other text
            // is given.
            MotionAlarm a{times.at(p, "at", &previous), 0, 0, 0, "alarm"};
            int x = 0, y = 0, z = 0;
            p.integer("x", x, -32768, 32767).integer("y", y, -32768, 32767).integer("z", z, -32768, 32767);
            p.text("what", a.what);
            require(p, {"at"});
            a.x = int16_t(x);
            a.y = int16_t(y);
            a.z = int16_t(z);
            s->motion.push_back(a);
        });
    });
}

// The three lists are read one after another, each in its own time order, and then merged by a
// stable sort. Faults at the same time therefore keep the order reboot, unplug, garbage: a garbage
// and a reboot at 30 and an unplug at 10 become unplug, reboot, garbage.
void read_faults(svc::TableReader& root, const Times& times, Scenario* s) {
    root.table("faults", [&](svc::TableReader& r) {
        double previous = 0;
        r.tables("reboot", [&](svc::TableReader& p) {
            // Device::system only fills the field until device() has read the key, which require()
            // makes compulsory.
            Fault f{Fault::reboot, times.at(p, "at", &previous), Device::system};
            device(p, &f);
            require(p, {"at", "device"});
            s->faults.push_back(f);
        });
        previous = 0;
        r.tables("unplug", [&](svc::TableReader& p) {
            Fault f{Fault::unplug, 0, Device::system};
            // The start is read under "at", as for the other faults. Without "until" the end is
            // kForever and the device stays unplugged.
            Interval i = times.interval(p, "at", "until", &previous);
            f.at = i.from;
            f.until = i.until;
            device(p, &f);
            require(p, {"at", "device"});
            s->faults.push_back(f);
        });
        previous = 0;
        r.tables("garbage", [&](svc::TableReader& p) {
            Fault f{Fault::garbage, times.at(p, "at", &previous), Device::system};
            int bytes = 16;
            device(p, &f);
            p.integer("bytes", bytes, 1, 4096);
            require(p, {"at", "device"});
            f.bytes = unsigned(bytes);
            s->faults.push_back(f);
        });
    });
    // One list in the order they happen.
    std::stable_sort(s->faults.begin(), s->faults.end(), [](const Fault& a, const Fault& b) { return a.at < b.at; });
}

bool read_root(const svc::TomlFile& file, const std::string& folder, Scenario* s, std::string* error) {
    svc::TableReader root(file.root(), file.name());
    read_trip(root, s);
    // Built only now, because the duration is 0 until read_trip() has run and no later time would
    // be accepted.
    const Times times(s->duration);
    read_supply(root, times, s);
    read_vehicle(root, times, folder, s);
    read_receiver(root, times, folder, s);
    read_motion(root, times, s);
    read_faults(root, times, s);
    // The last step on purpose: a table counts as known only once it has been read, so an earlier
    // call would report valid ones.
    return root.finish(*error);
}

}  // namespace

double Series::at(double t) const {
    if (points.empty())
        return fallback;
    if (t <= points.front().at)
        return points.front().value;
    for (size_t i = 1; i < points.size(); ++i) {
        const Point& a = points[i - 1];
        const Point& b = points[i];
        // The first point later than t ends the search, so a.at <= t < b.at and the divisor is
        // above 0 even when points share a time. From 0 at 10 s to 50 at 20 s, t = 14 gives 50 * 4
        // / 10 = 20. Two later points at one time make a jump, and the second value holds from
        // that time on.
        if (t < b.at)
            return a.value + (b.value - a.value) * (t - a.at) / (b.at - a.at);
    }
    return points.back().value;
}

bool Scenario::ignition_at(double t) const {
    bool on = true;
    // The list is in time order, so the last switch at or before t decides. With off at 60 and on
    // at 90, the ignition is off at 75.
    for (const Switch& s : ignition)
        if (s.at <= t)
            on = s.on;
    return on;
}

// These names are also what a scenario file must write for a device, so a change here changes the
// file format.
const char* device_name(Device d) {
    switch (d) {
    case Device::vehicle_bus: return "vehicle-bus";
    case Device::system: return "system";
    case Device::receiver: return "receiver";
    }
    return "?";
}

// The first three are accepted in scenario files as well as printed in event lines.
const char* antenna_name(gpssim::Antenna a) {
    switch (a) {
    case gpssim::Antenna::ok: return "ok";
    case gpssim::Antenna::open: return "open";
    case gpssim::Antenna::short_circuit: return "short";
    default: return "unreported";
    }
}

bool read_scenario_text(const std::string& text, const std::string& name, Scenario* out, std::string* error) {
    svc::TomlFile file;
    // Filled apart from *out, which therefore keeps its old content when reading fails.
    Scenario s;
    s.file = name;
    if (!file.load_text(text, name, *error))
        return false;
    // The folder is what stands before the last slash: for "trips/a.toml" a file "b.gpx" is looked
    // for as "trips/b.gpx". A name without a slash gives no folder, and the files are taken as
    // written.
    const size_t slash = name.rfind('/');
    if (!read_root(file, slash == std::string::npos ? "" : name.substr(0, slash), &s, error))
        return false;
    *out = std::move(s);
    return true;
}

bool read_scenario(const std::string& path, Scenario* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return read_scenario_text(text.str(), path, out, error);
}

}  // namespace boxsim
