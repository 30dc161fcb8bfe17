// SPDX-License-Identifier: MIT
#include "boxes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "audit.h"
#include "command.h"
#include "config.h"

namespace fleet {

namespace {

// Symbolic links are resolved first, so the result is the absolute folder of the real file, not of
// a link to it. A path that cannot be resolved gives ".".
std::string folder_of(const std::string& path) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        return ".";
    std::string r = real;
    const size_t slash = r.rfind('/');
    // For a file directly under the root, such as "/a.toml", the slash is at 0 and the substring
    // would be empty, so the root is returned by name.
    return slash == 0 ? "/" : r.substr(0, slash);
}

// Whole seconds in UTC, any fraction cut off: 1999 ms gives the text of second 1. The form is one
// parse_utc_ms reads back.
std::string utc_seconds_text(int64_t ms) {
    const time_t s = static_cast<time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Makes a relative file name absolute in place: "a.gpx" with folder "/x/y" becomes "/x/y/a.gpx". A
// missing table, a missing key, an empty name and an absolute name are left as they are.
void absolute_file(toml::table* t, const char* key, const std::string& folder) {
    if (!t)
        return;
    if (auto* v = t->get_as<std::string>(key)) {
        const std::string name = v->get();
        if (!name.empty() && name[0] != '/')
            *v = folder + "/" + name;
    }
}

// A TOML string for a value written into a configuration.
std::string quoted(const std::string& s) {
    // The TOML library's own printing adds the quotes and escapes, so a quote or backslash in a
    // value cannot end the string early.
    std::ostringstream out;
    out << toml::value<std::string>(s);
    return out.str();
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i)
        s += (i ? ", " : "") + quoted(items[i]);
    return s + "]";
}

bool write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream f(path);
    f << text;
    // Flushing before the close brings out a full disk or a failed open as false. The chmod then
    // sets the exact mode, whatever the umask made of the new file.
    if (!f.flush())
        return false;
    f.close();
    return chmod(path.c_str(), mode) == 0;
}

}  // namespace

// Gives box n its own variant of the scenario at path, as text for the caller to write. Box 0
// keeps the original start (to the second) and route. On failure text is untouched and error comes
// from the loader.
bool shifted_scenario(const std::string& path, int n, std::string& text, std::string& error) {
    svc::TomlFile file;
    if (!file.load(path, error))
        return false;
    toml::table root = file.root();
    const std::string folder = folder_of(path);
    if (auto* trip = root["trip"].as_table()) {
        if (auto* start = trip->get_as<std::string>("start")) {
            // Each box starts 97 s after the one before, so box 3 starts 291 s late. A start that
            // does not parse as a UTC time stays as written.
            const int64_t ms = parse_utc_ms(start->get());
            if (ms >= 0)
                *start = utc_seconds_text(ms + static_cast<int64_t>(n) * 97 * 1000);
        }
    }
    toml::table* receiver = root["receiver"].as_table();
    if (receiver) {
        // The remainder of n by 41 steps the latitude, the quotient the longitude: box 42 moves by
        // 0.0023 and 0.0031 degrees. The grid holds 41 x 41 places, so box 1681 is back on the
        // route of box 0.
        if (auto* route = receiver->get_as<toml::array>("route")) {
            // A few hundred metres per box, in a grid, so routes stay apart.
            const double dlat = 0.0023 * (n % 41), dlon = 0.0031 * ((n / 41) % 41);
            for (auto& point : *route) {
                toml::table* p = point.as_table();
                if (!p)
                    continue;
                // Reading through value<double> also takes a coordinate written as a whole number,
                // and insert_or_assign then replaces it with a float. A point lacking one
                // coordinate has only the other shifted.
                if (auto lat = (*p)["lat"].value<double>())
                    p->insert_or_assign("lat", *lat + dlat);
                if (auto lon = (*p)["lon"].value<double>())
                    p->insert_or_assign("lon", *lon + dlon);
            }
        }
    }
    // Recordings named in the scenario are found beside it, not beside the copy.
    absolute_file(receiver, "gpx", folder);
    absolute_file(receiver, "nmea", folder);
    absolute_file(root["vehicle"].as_table(), "candump", folder);
    std::ostringstream out;
    out << "# " << path << ", shifted for box " << n << " by fleet-sim\n" << root << "\n";
    text = out.str();
    return true;
}

Boxes::~Boxes() { stop_all(5000); }

std::string Boxes::name(int i) const { return boxes_[static_cast<size_t>(i)].name; }

// Lays out a folder with configuration for each box but starts nothing. A box joins boxes_ only
// when all its files are written; the first failure ends the loop, with earlier boxes kept and
// their files left on disk.
bool Boxes::prepare(const BoxPlan& plan, int count, const std::string& dir, std::string& error) {
    plan_ = plan;
    for (int i = 0; i < count; ++i) {
        Box b;
        char name[64];
        std::snprintf(name, sizeof name, "sim-%s-%04d", plan.tag.c_str(), i);
        b.name = name;
        b.dir = dir + "/" + b.name;
        b.seed = plan.seed + static_cast<unsigned>(i);
        // mkdir fails on a folder that exists, so dir must be there already but hold no box of the
        // same name. An old store would bring sequence numbers from an earlier run.
        if (mkdir(b.dir.c_str(), 0750) != 0 || mkdir((b.dir + "/store").c_str(), 0750) != 0) {
            error = "cannot make " + b.dir;
            return false;
        }
        // Scenarios are dealt out in turn: with three of them, box 4 gets the one at index 1. The
        // list must not be empty, as its size is the divisor.
        const std::string& source = plan.scenarios[static_cast<size_t>(i) % plan.scenarios.size()];
        std::string text;
        if (!shifted_scenario(source, i, text, error))
            return false;
        b.scenario = b.dir + "/scenario.toml";
        bool morad = false, telkd = false;
        for (const std::string& s : plan.services) {
            morad = morad || s == "morad";
            telkd = telkd || s == "telkd";
        }
        // The shipped plan's periods on the trip's clock: a trip run X times
        // as fast gives the records of the trip, not of the wall clock's time
        // (down to the shortest period uplinkd takes).
        auto timed = [&plan](const char* key, double seconds, double least) {
            // At speed 10 a period of 60 s becomes 6.000; at speed 100 a period of 5 s would be
            // 0.050 and is raised to the least, 0.100.
            char line[96];
            std::snprintf(line, sizeof line, "%s = %.3f\n", key, std::max(least, seconds / plan.speed));
            return std::string(line);
        };
        std::string uplinkd = "[box]\nid = " + quoted(b.name) + "\n[mqtt]\nbrokers = " + quoted_list(plan.brokers) +
                              "\nprefix = " + quoted(plan.prefix) + "\ncompress = " + quoted(plan.compress) +
                              "\nreconnect_max = " + std::to_string(plan.reconnect_max) +
                              // Every status "online" is then a connection (for the audit).
                              "\nstatus_interval = 86400.0\n";
        // These optional keys belong to [mqtt], so they must be appended before [store] opens the
        // next table.
        if (!plan.ca.empty())
            uplinkd += "ca = " + quoted(plan.ca) + "\n";
        if (!plan.cert.empty())
            uplinkd += "cert = " + quoted(plan.cert) + "\nkey = " + quoted(plan.key) + "\n";
        if (!plan.user.empty())
            uplinkd += "user = " + quoted(plan.user) + "\n";
        if (!plan.password_file.empty())
            uplinkd += "password_file = " + quoted(plan.password_file) + "\n";
        // The boxes share this machine's clock, which is right: records
        // carry it (the audit's delays are measured against it).
        uplinkd += "[store]\ndir = " + quoted(b.dir + "/store") + "\n[status]\nsocket = " +
                   quoted(b.dir + "/uplinkd.sock") + "\n[time]\nsynchronized_command = [\"true\"]\n" +
                   "[position]\ndevice = \"/dev/ttyS2\"\n" + timed("moving_every", 5, 0.1) +
                   timed("parked_every", 300, 0.1) + "[platform]\nsocket = " +
                   quoted(morad ? b.dir + "/morad.sock" : "") + "\n" + timed("every", 60, 0.1) +
                   timed("heartbeat", 600, 1);
        std::string services;
        // From here ok gathers every result, and its short circuit skips the remaining writes once
        // one has failed.
        bool ok = write_file(b.scenario, text) && write_file(b.dir + "/uplinkd.toml", uplinkd);
        if (morad) {
            // A recorder in place of the shutdown command, the clock duty off:
            // a simulated box never acts on this machine.
            const std::string recorder = "#!/bin/sh\necho \"poweroff: $MORAD_REASON\" >> " + b.dir + "/poweroff.log\n";
            ok = ok && write_file(b.dir + "/poweroff", recorder, 0755) && mkdir((b.dir + "/morad.d").c_str(), 0750) == 0 &&
                 write_file(b.dir + "/morad.toml", "[shutdown]\nhooks = " + quoted(b.dir + "/morad.d") +
                                                       "\ncommand = " + quoted_list({b.dir + "/poweroff"}) +
                                                       "\n[clock]\nenabled = false\n[socket]\npath = " +
                                                       quoted(b.dir + "/morad.sock") + "\n");
            services += "morad ";
        }
        if (telkd) {
            ok = ok && write_file(b.dir + "/telkd.toml", "device = \"/dev/ttyA0\"\nendpoint = " +
                                                             quoted(b.dir + "/telkd.sock") +
                                                             "\n[can0]\nmode = \"j1939\"\n[socketcand]\nlisten = \"off\"\n");
            services += "telkd ";
        }
        ok = ok && write_file(b.dir + "/services", services + "\n");
        if (!ok) {
            error = "cannot write the configuration of " + b.name;
            return false;
        }
        boxes_.push_back(b);
    }
    return true;
}

// Needs prepare() to have made box i. An empty ns leaves the box in the current network namespace.
// The new pid replaces the stored one, so the box must not be running already.
bool Boxes::start(int i, const std::string& ns, std::string& error) {
    Box& b = boxes_[static_cast<size_t>(i)];
    std::vector<std::string> args;
    char speed[32];
    std::snprintf(speed, sizeof speed, "%g", plan_.speed);
    for (const std::string& a : {plan_.bin + "/box-sim", b.scenario, std::string("--speed"), std::string(speed),
                                 std::string("--seed"), std::to_string(b.seed), std::string("-q"),
                                 // fleet-box's last flush and status at the trip's end take
                                 // up to 11 s: killed sooner, it leaves uplinkd running and
                                 // the box's last numbers untold.
                                 std::string("--grace"), std::to_string(kBoxGraceS),
                                 std::string("--run"), plan_.fleet_box, b.dir, plan_.bin})
        args.push_back(a);
    bool morad = false;
    for (const std::string& s : plan_.services)
        morad = morad || s == "morad";
    b.pid = spawn(args, b.dir + "/box-sim.log", ns.empty() ? "" : "/run/netns/" + ns, morad);
    if (b.pid < 0) {
        error = "cannot start box-sim for " + b.name;
        return false;
    }
    return true;
}

pid_t Boxes::uplinkd_pid(int i) const {
    std::ifstream f(boxes_[static_cast<size_t>(i)].dir + "/uplinkd.pid");
    long pid = 0;
    // Only a pid above 1 is accepted: kill() takes 0 and negative numbers as process groups, and 1
    // is init. A missing or unreadable file gives -1.
    return f >> pid && pid > 1 ? static_cast<pid_t>(pid) : -1;
}

bool Boxes::power_cut(int i, double off_s) {
    if (i < 0 || i >= count())
        return false;
    const Box& b = boxes_[static_cast<size_t>(i)];
    // fleet-box reads how long the power stays off when uplinkd is gone.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f\n", off_s);
    // The file has to be in place before the kill, since fleet-box may look for it as soon as
    // uplinkd is gone.
    if (!write_file(b.dir + "/off", text))
        return false;
    const pid_t pid = uplinkd_pid(i);
    // SIGKILL cannot be caught, so uplinkd gets no chance to flush or report, as with a real loss
    // of power.
    return pid > 0 && kill(pid, SIGKILL) == 0;
}

std::string Boxes::final_status(int i) const {
    std::ifstream f(boxes_[static_cast<size_t>(i)].dir + "/status.json");
    std::string text;
    char buf[4096];
    // A status is a few hundred bytes; more is not one.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        // The last, partly filled block makes read() fail yet still counts here through gcount();
        // the next round reads nothing and ends the loop. A missing file gives an empty text.
        text.append(buf, static_cast<size_t>(f.gcount()));
        if (text.size() > 64 * 1024)
            return "";
    }
    return text;
}

int Boxes::running() {
    int n = 0;
    for (Box& b : boxes_) {
        int status;
        // WNOHANG returns 0 while the child lives, so this never blocks. A child that ended is
        // reaped and its pid forgotten, because the system may give that number to another
        // process.
        if (b.pid > 0 && waitpid(b.pid, &status, WNOHANG) == b.pid)
            b.pid = -1;
        n += b.pid > 0 ? 1 : 0;
    }
    return n;
}

void Boxes::stop_all(int grace_ms) {
    // All asked at once, then each awaited.
    for (Box& b : boxes_)
        if (b.pid > 0)
            kill(b.pid, SIGTERM);
    for (Box& b : boxes_) {
        // The grace applies to each box in turn, but all began stopping together, so time spent
        // waiting for one also serves the rest.
        end_program(b.pid, SIGTERM, grace_ms);
        b.pid = -1;
    }
}

std::vector<std::pair<pid_t, double>> Boxes::uplinkd_cpu() const {
    std::vector<std::pair<pid_t, double>> out;
    for (int i = 0; i < count(); ++i) {
        const pid_t pid = uplinkd_pid(i);
        // Entry i belongs to box i, with -1 and 0 when no pid is known. The pid goes along because
        // a restarted uplinkd counts its CPU time from zero again.
        out.emplace_back(pid, pid > 0 ? process_cpu_seconds(pid) : 0);
    }
    return out;
}

long Boxes::uplinkd_rss_kb() const {
    long kb = 0;
    for (int i = 0; i < count(); ++i) {
        const pid_t pid = uplinkd_pid(i);
        // Boxes without a known pid add nothing. Resident memory includes shared pages, so the sum
        // counts those once per process.
        if (pid > 0)
            kb += process_rss_kb(pid);
    }
    return kb;
}

}  // namespace fleet
