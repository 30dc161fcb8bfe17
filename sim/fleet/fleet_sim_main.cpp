// SPDX-License-Identifier: MIT
// fleet-sim: a fleet of simulated boxes against a broker (or a cluster of
// them), each box the real uplink on box-sim's devices in a network
// namespace of its own, with faults on the way and an audit at the end of
// what reached the broker.
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "audit.h"
#include "boxes.h"
#include "brokers.h"
#include "fleet_file.h"
#include "listener.h"
#include "network.h"
#include "progress.h"
#include "signals.h"

namespace {

// The defaults quoted in this text are typed by hand, while the ones in force are the initial
// values in FleetSettings and Options and the ranges in parse's table. Change both together.
const char kUsage[] =
    "usage: fleet-sim [options] SCENARIO...\n"
    "       fleet-sim --audit-only --broker HOST:PORT [options]\n"
    "\n"
    "Runs a fleet of simulated boxes, each box-sim on one of the SCENARIOs (round\n"
    "robin, every box's trip shifted in time and place and seeded on its own) with\n"
    "uplinkd inside it (and telkd and morad with --services), in a network\n"
    "namespace of its own on a bridge of the run's own, against a broker; faults\n"
    "on the way; then audits what the broker delivered. With --audit-only it\n"
    "audits the live traffic of a fleet it did not start.\n"
    "\n"
    "The audit subscribes to every box's topics (PREFIX/+/records, events and\n"
    "status) and prints, for the fleet and with -v for each box: records expected\n"
    "(the last sequence number each box assigned) and received, missing (never\n"
    "seen), dropped by a box's full store (its gap record says so), held by a\n"
    "stopped box (its last status's backlog), duplicates, the delay from record\n"
    "time to arrival (median and 99th percentile, of records made while\n"
    "connected), connections (per second and the peak in one second),\n"
    "messages and bytes per second at the broker, and after each fault its\n"
    "drain: how long until every box it touched had its records without a hole\n"
    "up to one made since the fault ended for it (median, slowest box), and\n"
    "those boxes' reconnections. uplinkd's CPU per box is given over the run and\n"
    "over its steady part (every box connected, no trip ended yet).\n"
    "\n"
    "  --boxes N             boxes in the fleet (default 4)\n"
    "  --fleet FILE          a fleet scenario (TOML): these settings and faults\n"
    "  --broker HOST:PORT    the user's broker as this machine reaches it;\n"
    "                        repeatable (a cluster's nodes, tried in turn)\n"
    "  --brokers KIND        start the brokers for the run: mosquitto (Debian's),\n"
    "                        or nats:N (N nats-server nodes with JetStream and\n"
    "                        MQTT in a cluster, every box given all of them)\n"
    "  --speed X             every trip X times as fast (default 1)\n"
    "  --duration S          end after S seconds (default: when every trip ended)\n"
    "  --drain S             after the end, time for what is on its way to arrive\n"
    "                        (default 60)\n"
    "  --services LIST       also run telkd, morad or both (telkd,morad) in each box\n"
    "  --seed N              the first box's seed (default 1; box i has N+i)\n"
    "  --compress zstd       the boxes compress their messages\n"
    "  --reconnect-max S     the boxes' longest back-off (default 30)\n"
    "  --cut SHARE,AT,FOR    cut off a share of the boxes AT seconds of trip time\n"
    "                        into the run, for FOR seconds (repeatable)\n"
    "  --outage AT,FOR       cut off every box at once (repeatable)\n"
    "  --power-cut BOX,AT,FOR\n"
    "                        kill box BOX's uplinkd, start it again after FOR\n"
    "  --node-stop NODE,AT,FOR\n"
    "                        stop broker node NODE (from 1) of --brokers for FOR\n"
    "  --no-netns            run the boxes in this machine's own network (no\n"
    "                        namespaces, no cut-offs; for brokers elsewhere)\n"
    "  --dir DIR             the run's folder (default a new one in /tmp, removed\n"
    "                        at the end; a given one is kept)\n"
    "  --audit-only          audit only (counting per box from the first number\n"
    "                        seen)\n"
    "  --prefix P            the topics' first level (default telematics)\n"
    "  --ca FILE             TLS: the CA of the broker's certificate\n"
    "  --cert FILE, --key FILE\n"
    "                        TLS: a client certificate and its key\n"
    "  --user NAME           user name at the broker\n"
    "  --password-file FILE  the password, the file's first line\n"
    "  -v                    a line per box in the report\n"
    "  --help                this text\n"
    "\n"
    "Once the run is set up it prints \"fleet-sim running N boxes\" (with\n"
    "--audit-only \"fleet-sim auditing\") on standard output; the report follows\n"
    "at the end. On a terminal a progress line (boxes up, records/s, backlog) is\n"
    "rewritten on standard error every few seconds. Namespaces, the bridge and\n"
    "the nftables rules need root; everything the run made is removed at its\n"
    "end, also at SIGINT or SIGTERM.\n"
    "\n"
    "Exit status: 0 every committed record arrived (or was given up by a full\n"
    "store, as its gap record says), 1 a committed record is missing or still held\n"
    "by its box (held is not lost: it goes at the box's next start), 2 a bad\n"
    "command line or fleet file, 3 the run could not be set up.\n";

// Filled by parse and then handed on by reference, so it has to outlive the Run built on it. In
// fleet the values are final only after parse has read the file and applied the overrides.
struct Options {
    bool audit_only = false;
    bool verbose = false;
    bool netns = true;
    std::string dir;
    std::string fleet_file;
    fleet::FleetSettings fleet;
    fleet::ListenerSettings listen;  // the user's brokers, TLS and log-in
    std::string password_file;
    // What the command line gave, over the file's.
    std::vector<std::function<void(fleet::FleetSettings&)>> overrides;
};

// Accepts text only when strtod consumes all of it, so "5s" and "" fail while "1e3" gives 1000.
// errno is cleared first because strtod sets it on overflow but never resets it. The range test is
// written as a negated "inside", so that NaN, for which every comparison is false, is refused too.
// out is left alone on failure.
bool number(const char* text, double lo, double hi, double& out) {
    char* end;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

// Empty parts are kept: "telkd,morad" gives two strings, "telkd," gives "telkd" and "", and ""
// gives one empty string. The --services check relies on this, since an empty part is no known
// service name and so a stray comma is refused.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    // The test is <= and not <, so that text ending in a comma goes round once more with from
    // equal to the size, where substr returns the empty last part.
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return out;
}

// 0: go on; 1: --help printed; 2: bad command line.
int parse(int argc, char** argv, Options& o) {
    // Scenarios are collected apart from the overrides because they replace the file's list as a
    // whole, whereas an override that appended would mix the two.
    std::vector<std::string> scenarios;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The argument after this one, or null at the end of the line. Options without a value and
        // scenarios are matched before the null check below, so they may stand last; every branch
        // after that check can use value, and steps i over it once it has accepted it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Returns the exit code for a bad command line, so a branch can report and leave in one
        // statement. It prints value with %s and so may be called only where value is known not to
        // be null.
        auto bad = [&](const std::string& want) {
            std::fprintf(stderr, "fleet-sim: %s wants %s, got '%s'\n", a.c_str(), want.c_str(), value);
            return 2;
        };
        // Options with a number, as a table: name, range, where it goes.
        struct Numeric {
            const char* name;
            double lo, hi;
            std::function<void(fleet::FleetSettings&, double)> set;
        };
        // A row here is all that a new numeric option needs besides its usage text: lookup, range
        // check and override are shared. An option that must be a whole number also has to be
        // named in the test for whole below, or 4.5 would be cut to 4 by the cast.
        static const Numeric numerics[] = {
            {"--boxes", 1, 10000, [](fleet::FleetSettings& s, double v) { s.boxes = static_cast<int>(v); }},
            {"--speed", 0.001, 1000, [](fleet::FleetSettings& s, double v) { s.speed = v; }},
            {"--duration", 0.001, 1e9, [](fleet::FleetSettings& s, double v) { s.duration = v; }},
            {"--drain", 0, 1e9, [](fleet::FleetSettings& s, double v) { s.drain = v; }},
            {"--seed", 0, 4294967295.0, [](fleet::FleetSettings& s, double v) { s.seed = static_cast<unsigned>(v); }},
            {"--reconnect-max", 1, 300, [](fleet::FleetSettings& s, double v) { s.reconnect_max = v; }},
        };
        static const std::pair<const char*, fleet::Fault::Kind> faults[] = {
            {"--cut", fleet::Fault::cut},
            {"--outage", fleet::Fault::outage},
            {"--power-cut", fleet::Fault::power_cut},
            {"--node-stop", fleet::Fault::node_stop},
        };
        const Numeric* numeric = nullptr;
        for (const Numeric& n : numerics)
            if (a == n.name)
                numeric = &n;
        const fleet::Fault::Kind* fault = nullptr;
        for (const auto& f : faults)
            if (a == f.first)
                fault = &f.second;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 1;
        } else if (a == "-v") {
            o.verbose = true;
        } else if (a == "--audit-only") {
            o.audit_only = true;
        } else if (a == "--no-netns") {
            o.netns = false;
        } else if (!a.empty() && a[0] != '-') {
            scenarios.push_back(a);
        } else if (!value) {
            std::fprintf(stderr, "fleet-sim: unknown or incomplete option '%s' (see --help)\n", a.c_str());
            return 2;
        } else if (numeric) {
            // Seeds go through a double without loss: it holds every whole number up to 4294967295
            // exactly, so the cast to unsigned gives back what was typed.
            double v;
            const bool whole = a == "--boxes" || a == "--seed";
            if (!number(value, numeric->lo, numeric->hi, v) || (whole && v != std::floor(v)))
                return bad(std::string(whole ? "a whole number" : "a number") + " from " +
                           std::to_string(numeric->lo) + " to " + std::to_string(numeric->hi));
            // The setter and the number are copied into the override, which runs only after the
            // loop, when the fleet file has been read.
            auto set = numeric->set;
            o.overrides.push_back([set, v](fleet::FleetSettings& s) { set(s, v); });
            ++i;
        } else if (fault) {
            fleet::Fault f;
            std::string want;
            // On failure parse_fault's error text is printed after the word "wants", so it has to
            // read as a description of the expected form.
            if (!fleet::parse_fault(*fault, value, f, want))
                return bad(want);
            // Faults are appended where the other overrides assign: those on the command line come
            // on top of the file's, they do not replace them.
            o.overrides.push_back([f](fleet::FleetSettings& s) { s.faults.push_back(f); });
            ++i;
        } else if (a == "--broker") {
            fleet::Endpoint e;
            if (!fleet::parse_endpoint(value, e))
                return bad("HOST:PORT");
            o.listen.brokers.push_back(e);
            ++i;
        } else if (a == "--brokers") {
            std::string kind;
            int nodes;
            // This only checks the form. The text itself is what is stored, and set_up parses it
            // again into a kind and a node count when it starts the brokers.
            if (!fleet::parse_broker_kind(value, kind, nodes))
                return bad("mosquitto or nats:N (N from 1 to 9)");
            const std::string v = value;
            o.overrides.push_back([v](fleet::FleetSettings& s) { s.brokers = v; });
            ++i;
        } else if (a == "--services") {
            std::vector<std::string> list = split(value);
            for (const std::string& s : list)
                if (s != "telkd" && s != "morad")
                    return bad("telkd, morad or telkd,morad");
            o.overrides.push_back([list](fleet::FleetSettings& s) { s.services = list; });
            ++i;
        } else if (a == "--compress") {
            const std::string v = value;
            if (v != "zstd" && v != "none")
                return bad("zstd or none");
            o.overrides.push_back([v](fleet::FleetSettings& s) { s.compress = v; });
            ++i;
        } else if (a == "--prefix") {
            const std::string v = value;
            // The prefix is the one level in front of the box name in PREFIX/+/records. A slash
            // would add a level, and + and # are MQTT wildcards that may not occur in a topic that
            // is published to.
            if (v.empty() || v.find_first_of("+#/") != std::string::npos)
                return bad("one topic level without + or #");
            o.overrides.push_back([v](fleet::FleetSettings& s) { s.prefix = v; });
            ++i;
        } else if (a == "--fleet" || a == "--dir" || a == "--ca" || a == "--cert" || a == "--key" || a == "--user" ||
                   a == "--password-file") {
            // The chain ends in password_file without a test of its own, so an option added to the
            // condition above needs its own arm here too, or its value would land there. When an
            // option is repeated the last value stands.
            std::string& to = a == "--fleet"  ? o.fleet_file
                              : a == "--dir"  ? o.dir
                              : a == "--ca"   ? o.listen.ca
                              : a == "--cert" ? o.listen.cert
                              : a == "--key"  ? o.listen.key
                              : a == "--user" ? o.listen.user
                                              : o.password_file;
            to = value;
            ++i;
        } else {
            std::fprintf(stderr, "fleet-sim: unknown option '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    std::string error;
    // The file is read after the whole command line, so --fleet may stand anywhere on it. With
    // boxes = 8 in the file and --boxes 4 given before or after --fleet, the override below runs
    // last and the result is 4.
    if (!o.fleet_file.empty() && !fleet::read_fleet_file(o.fleet_file, o.fleet, error)) {
        std::fprintf(stderr, "fleet-sim: %s\n", error.c_str());
        return 2;
    }
    if (!scenarios.empty())
        o.fleet.scenarios = scenarios;
    for (const auto& set : o.overrides)
        set(o.fleet);
    // Copied only now because both the file and an override may have changed the prefix, and the
    // audit has to subscribe to the same topics that the boxes publish to.
    o.listen.prefix = o.fleet.prefix;
    if (!o.password_file.empty()) {
        // The password itself is read for the audit's own connection; the boxes are given the
        // file's path instead. An empty file fails in getline and is an error, while a file whose
        // first line is empty gives an empty password.
        std::ifstream in(o.password_file);
        if (!in || !std::getline(in, o.listen.password)) {
            std::fprintf(stderr, "fleet-sim: --password-file: cannot read '%s'\n", o.password_file.c_str());
            return 2;
        }
    }
    // An audit alone starts no boxes, so it returns before the checks on scenarios, broker choice
    // and faults. A fleet file made for a full run can therefore be given here as well.
    if (o.audit_only) {
        if (o.listen.brokers.empty()) {
            std::fprintf(stderr, "fleet-sim: --audit-only needs a --broker\n");
            return 2;
        }
        return 0;
    }
    if (o.fleet.scenarios.empty()) {
        std::fprintf(stderr, "fleet-sim: a scenario is needed (see --help)\n");
        return 2;
    }
    // The two sides are equal when both are empty or both are set, so this one comparison refuses
    // no broker at all as well as two sources of brokers.
    if (o.fleet.brokers.empty() == o.listen.brokers.empty()) {
        std::fprintf(stderr, "fleet-sim: give either --broker (the user's) or --brokers (started for the run)\n");
        return 2;
    }
    if (!fleet::check_settings(o.fleet, error)) {
        std::fprintf(stderr, "fleet-sim: %s\n", error.c_str());
        return 2;
    }
    // Cut-offs and outages are carried out by Network::cut, box by box, which needs the
    // namespaces. Power cuts act on uplinkd and node stops on the brokers, so those stay allowed
    // with --no-netns.
    if (!o.netns)
        for (const fleet::Fault& f : o.fleet.faults)
            if (f.kind == fleet::Fault::cut || f.kind == fleet::Fault::outage) {
                std::fprintf(stderr, "fleet-sim: cut-offs and outages need the namespaces (no --no-netns)\n");
                return 2;
            }
    return 0;
}

// Wall-clock time since the Unix epoch, for the moments handed to the audit. The run's own
// schedule uses the steady Clock below, so that setting the system clock cannot move a fault or
// the end of the run.
int64_t system_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

using Clock = std::chrono::steady_clock;

// Waits up to timeout_ms for a signal: true when it asks to end.
bool stop_asked(svc::SignalFd& signals, int timeout_ms) {
    pollfd p{signals.fd(), POLLIN, 0};
    // A negative timeout would make poll wait for ever, hence the max with 0. A timeout and a
    // failed poll both count as "no signal", and the callers simply go round their loops again.
    if (poll(&p, 1, std::max(0, timeout_ms)) <= 0)
        return false;
    // Taking the signal clears it, so the fd does not stay readable. Any other watched signal is
    // dropped and ends the wait early, which is harmless because the callers look at the clock
    // again and do not count waits.
    const int s = signals.take();
    return s == SIGINT || s == SIGTERM;
}

// boxes is the size of the fleet, or 0 when it is not known, as in an audit of a fleet started
// elsewhere; then the number of boxes the audit has seen so far takes its place.
void show_progress(fleet::Listener& listener, fleet::Progress& progress, int64_t boxes) {
    if (!progress.shown())
        return;
    listener.with_audit([&](fleet::Audit& a) {
        progress.update(a.online(), boxes > 0 ? boxes : static_cast<int64_t>(a.boxes().size()), a.totals().received,
                        a.backlog());
    });
}

// The program's own folder, where the kit's other programs are in a build
// tree (and box-sim once installed).
std::string own_folder() {
    char self[PATH_MAX];
    // readlink does not end the text with a null byte, so the string is built from the returned
    // length. "/opt/kit/fleet-sim" becomes "/opt/kit".
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    std::string s(self, static_cast<size_t>(n));
    return s.substr(0, s.rfind('/'));
}

// Tries the build tree's place first, then the installed one: from /usr/bin that is
// /usr/bin/../libexec/telematics-kit/fleet-box. An empty result means neither is there to execute,
// and set_up makes an error of it.
std::string find_fleet_box(const std::string& bin) {
    for (const std::string& p : {bin + "/fleet-box", bin + "/../libexec/telematics-kit/fleet-box"})
        if (access(p.c_str(), X_OK) == 0)
            return p;
    return "";
}

// One timed step of the run: a fault starting or ending.
struct Step {
    double at_s;  // wall seconds from the start
    std::function<void()> act;
};

// Boxes a share touches, the same for a seed: a shuffled order's first part.
std::vector<int> share_of(int boxes, double share, unsigned seed) {
    // Because the order depends only on the number of boxes and the seed, two cuts in one run
    // overlap as far as they can: the boxes of a 10 % cut are also in a 30 % cut.
    std::vector<int> all(static_cast<size_t>(boxes));
    for (int i = 0; i < boxes; ++i)
        all[static_cast<size_t>(i)] = i;
    std::mt19937 random(seed);
    std::shuffle(all.begin(), all.end(), random);
    // Rounds to the nearest whole box but never below one, so a small share still does something:
    // 0.1 of 8 boxes is 0.8 and gives 1, 0.04 of 10 is 0.4 and would give 0 without the max. A
    // share of 1 keeps every box.
    all.resize(static_cast<size_t>(std::max(1L, std::lround(share * boxes))));
    return all;
}

// A fault as the audit's drain lines name it, its times in trip seconds.
std::string fault_name(const fleet::Fault& f) {
    // With share 0.1, at 60 and length 120 the name comes out as "cut-off of 10 % at 60 s for 120
    // s". All boxes of a fault are reported to the audit under this same text.
    char when[64];
    std::snprintf(when, sizeof when, "at %g s for %g s", f.at, f.length);
    switch (f.kind) {
    case fleet::Fault::cut: {
        char share[32];
        std::snprintf(share, sizeof share, "%g %%", f.share * 100);
        return std::string("cut-off of ") + share + " " + when;
    }
    case fleet::Fault::outage:
        return std::string("outage ") + when;
    case fleet::Fault::power_cut:
        return (f.box >= 0 ? "power cut of box " + std::to_string(f.box) : "power cut") + " " + when;
    case fleet::Fault::node_stop:
        return "stop of node " + std::to_string(f.node) + " " + when;
    }
    // Reached only by a value outside the enum; it keeps every path returning a string.
    return when;
}

// Owns everything one run creates. go sets up, works through the fault steps, stops the boxes,
// waits for the drain and reports; the destructor takes down whatever exists by then. That is why
// set_up can return false at any point without undoing its earlier steps.
class Run {
public:
    explicit Run(Options& o) : o_(o) {}
    ~Run() { clean_up(); }
    int go(svc::SignalFd& signals);

private:
    bool set_up(std::string& error);
    std::vector<Step> plan_faults();
    void restored(const std::string& fault, int box);
    void clean_up();
    void sample_load(double now_s);

    Options& o_;
    std::string dir_;
    // True only for a folder that set_up made itself in /tmp. It is what keeps clean_up from
    // deleting a folder given with --dir.
    bool own_dir_ = false;
    fleet::Brokers brokers_;
    std::unique_ptr<fleet::Network> net_;
    fleet::Boxes boxes_;
    // Declared before listener_, which is built on a reference to it, so that the listener is
    // destroyed first. While the listener runs, the audit is touched only through with_audit;
    // direct calls are made before start and after stop.
    std::unique_ptr<fleet::Audit> audit_;
    std::unique_ptr<fleet::Listener> listener_;
    // Highest sum over all boxes seen in one sample, in seconds. If the sum falls from 12 to 9
    // because a power cut restarted one uplinkd, 12 stays.
    double cpu_peak_ = 0;
    long rss_peak_ = 0;
    // The steady part: from the first moment every box is up to the last
    // sample before a trip ends (start-up and the end's flush left out).
    struct Steady {
        // Both flags only ever go from false to true, so a run has at most one steady part and it
        // is never resumed.
        bool started = false, over = false;
        double from_s = 0, to_s = 0;
        std::vector<std::pair<pid_t, double>> from, to;
    } steady_;
    void sample_steady(double now_s, const std::vector<std::pair<pid_t, double>>& cpu);
    void report_steady() const;
};

// The order matters: brokers first, since their addresses are needed next; then the network,
// through which the boxes reach them; then the audit, subscribed before any box runs; the boxes
// last.
bool Run::set_up(std::string& error) {
    const fleet::FleetSettings& f = o_.fleet;
    if (o_.netns) {
        const std::string why = fleet::network_unavailable();
        if (!why.empty()) {
            error = why + " (--no-netns runs the boxes without them)";
            return false;
        }
    }
    if (o_.dir.empty()) {
        // mkdtemp writes the final name into its argument, so this has to be an array of its own
        // and not a pointer to the literal.
        char tmpl[] = "/tmp/fleet-sim.XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = std::string("cannot make a folder in /tmp: ") + std::strerror(errno);
            return false;
        }
        dir_ = tmpl;
        own_dir_ = true;
    } else {
        dir_ = o_.dir;
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
    }
    // A copy, so that the endpoints of brokers started for the run can be put in without changing
    // the user's options. From here on listen.brokers is the one list both the audit and the boxes
    // are set up from.
    fleet::ListenerSettings listen = o_.listen;
    if (!f.brokers.empty()) {
        std::string kind;
        int nodes = 1;
        fleet::parse_broker_kind(f.brokers, kind, nodes);
        if (!brokers_.start(kind, nodes, dir_, error))
            return false;
        listen.brokers = brokers_.endpoints();
    }
    fleet::BoxPlan plan;
    plan.bin = own_folder();
    plan.fleet_box = find_fleet_box(plan.bin);
    if (plan.fleet_box.empty() || access((plan.bin + "/box-sim").c_str(), X_OK) != 0) {
        error = "box-sim and fleet-box are not beside fleet-sim in " + plan.bin;
        return false;
    }
    // Made with --no-netns too, though never set up then, because the plan below takes its tag
    // from it.
    net_.reset(new fleet::Network);
    if (o_.netns && !net_->setup(f.boxes, error))
        return false;
    // The audit connects from this machine's own network and keeps the addresses as they are. A
    // box in a namespace may need another host for the same broker, so reach is given host to
    // adjust; without namespaces it stays b.host.
    for (const fleet::Endpoint& b : listen.brokers) {
        std::string host = b.host;
        if (o_.netns && !net_->reach(b.host, b.port, host, error))
            return false;
        plan.brokers.push_back(host + ":" + std::to_string(b.port));
    }
    plan.scenarios = f.scenarios;
    plan.services = f.services;
    plan.prefix = f.prefix;
    plan.tag = net_->tag();
    plan.speed = f.speed;
    plan.seed = f.seed;
    plan.reconnect_max = f.reconnect_max;
    plan.compress = f.compress;
    plan.ca = o_.listen.ca;
    plan.cert = o_.listen.cert;
    plan.key = o_.listen.key;
    plan.user = o_.listen.user;
    plan.password_file = o_.password_file;
    if (!boxes_.prepare(plan, f.boxes, dir_, error))
        return false;
    // Every box is announced by name before anything can arrive, so the audit knows of a box even
    // if it never sends a message.
    audit_.reset(new fleet::Audit(f.prefix));
    for (int i = 0; i < boxes_.count(); ++i)
        audit_->expect_box(boxes_.name(i));
    listener_.reset(new fleet::Listener(*audit_, listen));
    listener_->start();
    // No box may start before the subscription stands: a broker does not pass on ordinary messages
    // published before it, and the first records would look missing. Signals are not read during
    // this wait; one that arrives stays pending until go's loop.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    while (!listener_->subscribed()) {
        if (Clock::now() > until) {
            error = "the audit could not subscribe at the broker";
            return false;
        }
        usleep(20000);
    }
    // An empty namespace name stands for this machine's own network.
    for (int i = 0; i < boxes_.count(); ++i)
        if (!boxes_.start(i, o_.netns ? net_->ns(i) : "", error))
            return false;
    return true;
}

std::vector<Step> Run::plan_faults() {
    std::vector<Step> steps;
    const fleet::FleetSettings& f = o_.fleet;
    // Fault times are in trip seconds, the schedule in wall seconds. At speed 20 a fault with at =
    // 60 and for = 120 starts at 60 / 20 = 3 s and ends at 180 / 20 = 9 s.
    auto wall = [&f](double trip_s) { return trip_s / f.speed; };
    for (const fleet::Fault& fault : f.faults) {
        const double from = wall(fault.at), to = wall(fault.at + fault.length);
        const std::string name = fault_name(fault);
        // Stays empty for a node stop, which concerns all boxes. A power cut by share draws with
        // seed + 1, so that it does not simply pick the boxes of a cut-off with the same share.
        std::vector<int> who;
        if (fault.kind == fleet::Fault::cut)
            who = share_of(f.boxes, fault.share, f.seed);
        else if (fault.kind == fleet::Fault::outage)
            who = share_of(f.boxes, 1, f.seed);
        else if (fault.kind == fleet::Fault::power_cut)
            who = fault.box >= 0 ? std::vector<int>{fault.box} : share_of(f.boxes, fault.share, f.seed + 1);
        switch (fault.kind) {
        case fleet::Fault::cut:
        case fleet::Fault::outage:
            // The steps run long after this loop, so they copy who, name and the times; a
            // reference to the loop's variables would dangle. They also hold this, so they must
            // not outlive the Run.
            steps.push_back({from, [this, who, from, to] {
                                 std::string error;
                                 // Read once for all boxes of the fault, so their excluded windows
                                 // are the same even if cutting them off takes a while. A box that
                                 // cannot be cut off is reported and the others go on.
                                 const int64_t now = system_ms();
                                 std::fprintf(stderr, "fleet-sim: %zu boxes cut off for %.1f s\n", who.size(), to - from);
                                 for (int i : who) {
                                     if (!net_->cut(i, true, error))
                                         std::fprintf(stderr, "fleet-sim: cut-off of box %d: %s\n", i, error.c_str());
                                     // Records made while cut off, and in the seconds the link
                                     // takes to come back, are not delays "while connected".
                                     listener_->with_audit([&](fleet::Audit& a) {
                                         // For the fault that lasts from 3 s to 9 s the window
                                         // ends (6 + 10) * 1000 = 16000 ms after now.
                                         a.exclude(boxes_.name(i), now,
                                                   now + static_cast<int64_t>((to - from + 10) * 1000));
                                     });
                                 }
                             }});
            steps.push_back({to, [this, who, name] {
                                 std::string error;
                                 std::fprintf(stderr, "fleet-sim: %zu boxes connected again\n", who.size());
                                 for (int i : who) {
                                     if (!net_->cut(i, false, error))
                                         std::fprintf(stderr, "fleet-sim: restoring box %d: %s\n", i, error.c_str());
                                     // Each box's drain from its own link's return.
                                     restored(name, i);
                                 }
                             }});
            break;
        case fleet::Fault::power_cut:
            steps.push_back({from, [this, who, from, to] {
                                 std::fprintf(stderr, "fleet-sim: power cut of %zu boxes for %.1f s\n", who.size(), to - from);
                                 for (int i : who)
                                     if (!boxes_.power_cut(i, to - from))
                                         std::fprintf(stderr, "fleet-sim: box %d had no uplinkd to cut\n", i);
                             }});
            // fleet-box starts uplinkd again when the time off is over.
            steps.push_back({to, [this, who, name] {
                                 for (int i : who)
                                     restored(name, i);
                             }});
            break;
        case fleet::Fault::node_stop: {
            // Nodes count from 1 in the settings and from 0 in Brokers; the messages add the 1
            // back.
            const int node = fault.node - 1;
            steps.push_back({from, [this, node] {
                                 std::fprintf(stderr, "fleet-sim: broker node %d stopped\n", node + 1);
                                 brokers_.stop_node(node);
                             }});
            steps.push_back({to, [this, node, name] {
                                 std::string error;
                                 std::fprintf(stderr, "fleet-sim: broker node %d started\n", node + 1);
                                 if (!brokers_.start_node(node, error))
                                     std::fprintf(stderr, "fleet-sim: node %d: %s\n", node + 1, error.c_str());
                                 // Any box may have been on the node.
                                 for (int i = 0; i < boxes_.count(); ++i)
                                     restored(name, i);
                             }});
            break;
        }
        }
    }
    // Stable, so that steps at the same moment keep the order they were added in: a fault of
    // length 0 still starts before it ends.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at_s < b.at_s; });
    return steps;
}

void Run::restored(const std::string& fault, int i) {
    const int64_t now = system_ms();
    listener_->with_audit([&](fleet::Audit& a) { a.restored(fault, boxes_.name(i), now); });
}

// uplinkd's CPU time and memory, sampled while the boxes run (a power cut
// starts a box's count again, so the highest sum is kept); the same
// sample serves the steady part.
void Run::sample_load(double now_s) {
    const std::vector<std::pair<pid_t, double>> cpu = boxes_.uplinkd_cpu();
    double sum = 0;
    for (const auto& p : cpu)
        sum += p.second;
    cpu_peak_ = std::max(cpu_peak_, sum);
    rss_peak_ = std::max(rss_peak_, boxes_.uplinkd_rss_kb());
    sample_steady(now_s, cpu);
}

// Called with every load sample. The first one with all boxes online becomes the start, each later
// one overwrites the end, and the first one with a box no longer running closes the span, leaving
// the end at the sample before it.
void Run::sample_steady(double now_s, const std::vector<std::pair<pid_t, double>>& cpu) {
    if (steady_.over)
        return;
    // Tested before the start condition, so if a trip ends before all boxes were ever online
    // together, there is no steady part at all.
    if (boxes_.running() < boxes_.count()) {
        steady_.over = true;
        return;
    }
    if (!steady_.started) {
        bool all_up = false;
        // Asks the audit and not the processes: a box counts as up once the broker has said so.
        // This is asked only until the span starts, so a cut-off later on does not end it.
        listener_->with_audit([&](fleet::Audit& a) { all_up = a.online() >= boxes_.count(); });
        if (!all_up)
            return;
        steady_.started = true;
        steady_.from = cpu;
        steady_.from_s = now_s;
        return;
    }
    steady_.to = cpu;
    steady_.to_s = now_s;
}

void Run::report_steady() const {
    // Only the boxes whose uplinkd ran through (a power cut starts its count again).
    double cpu = 0;
    int n = 0;
    // Entries are compared by position, the same index being the same box. An unchanged process id
    // shows that the CPU count was not restarted between the two samples; a changed or
    // non-positive one leaves the box out of both the sum and n.
    for (size_t i = 0; i < steady_.to.size() && i < steady_.from.size(); ++i)
        if (steady_.to[i].first > 0 && steady_.to[i].first == steady_.from[i].first) {
            cpu += steady_.to[i].second - steady_.from[i].second;
            ++n;
        }
    const double span = steady_.to_s - steady_.from_s;
    // Covers a span that never began as well as one that got only its first sample, where to is
    // still empty. It also protects the divisions below.
    if (n == 0 || span <= 0) {
        std::printf("fleet: uplinkd CPU in the steady part: - (no span with every box up before a trip ended)\n");
        return;
    }
    // If two boxes used 3 s and 5 s of CPU over a span of 40 s, this prints 100 * 8 / 2 / 40 = 10
    // % of a core per box.
    std::printf("fleet: uplinkd CPU in the steady part %.3f %% of a core per box (%d boxes over %.1f s, from %.1f s "
                "when every box was up)\n",
                100.0 * cpu / n / span, n, span, steady_.from_s);
}

// Returns the program's exit status: 3 when set_up fails, otherwise 0 or 1 by what the audit
// found.
int Run::go(svc::SignalFd& signals) {
    std::string error;
    if (!set_up(error)) {
        std::fprintf(stderr, "fleet-sim: %s\n", error.c_str());
        return 3;
    }
    // The clock starts once every box has been started, so neither the fault times nor --duration
    // include the set-up.
    const Clock::time_point start = Clock::now();
    const int64_t started_ms = system_ms();
    std::printf("fleet-sim running %d boxes\n", boxes_.count());
    std::fflush(stdout);
    fleet::Progress progress;
    std::vector<Step> steps = plan_faults();
    size_t next = 0;
    bool interrupted = false;
    auto elapsed = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (;;) {
        const double now = elapsed();
        // Runs every step that has come due, in order, since one pass can be late enough for
        // several. The checks for the end come after, so a step due at the very moment the run
        // ends is still carried out.
        while (next < steps.size() && steps[next].at_s <= now)
            steps[next++].act();
        if (o_.fleet.duration > 0 && now >= o_.fleet.duration)
            break;
        // No box left running means that every trip has ended, which is how a run without
        // --duration finishes.
        if (boxes_.running() == 0)
            break;
        sample_load(elapsed());
        // At most a second, so that load samples and progress keep coming between faults, and less
        // when a step or the end of the run is nearer.
        double wait = 1.0;
        if (next < steps.size())
            wait = std::min(wait, steps[next].at_s - now);
        if (o_.fleet.duration > 0)
            wait = std::min(wait, o_.fleet.duration - now);
        // Rounded up to whole milliseconds: 250.4 ms becomes 251. Rounding down would wake just
        // before the step is due and spin with timeouts of 0 until it is.
        if (stop_asked(signals, static_cast<int>(std::ceil(wait * 1000)))) {
            interrupted = true;
            break;
        }
        show_progress(*listener_, progress, boxes_.count());
    }
    // Faults still in force end before the boxes do, so what they hold can go.
    for (; next < steps.size(); ++next)
        if (!interrupted)
            steps[next].act();
    // Taken before the boxes are stopped, so the CPU percentages below are over the run itself,
    // without the shutdown and the drain.
    const double run_s = elapsed();
    // Gives a box its grace time plus 5 s, in milliseconds. The listener keeps running, so what
    // the boxes still send while stopping is counted.
    boxes_.stop_all((fleet::kBoxGraceS + 5) * 1000);
    // The drain: what is on its way arrives, until every box is accounted for.
    const Clock::time_point drain_until = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(
                                                             (interrupted ? 0 : o_.fleet.drain) * 1000));
    // After an interruption the drain is 0 s and the loop is not entered. Otherwise it ends when
    // the audit is clean, when the time is up, or at SIGINT or SIGTERM, checked about every 200
    // ms.
    while (Clock::now() < drain_until) {
        bool done = false;
        listener_->with_audit([&done](fleet::Audit& a) { done = a.clean(); });
        if (done || stop_asked(signals, 200))
            break;
    }
    // From here on nothing more is received, and the audit can be used directly without
    // with_audit.
    listener_->stop();
    // Both ends are wall-clock times, and the window includes the stopping of the boxes and the
    // drain, unlike run_s.
    audit_->window(started_ms, system_ms());
    for (int i = 0; i < boxes_.count(); ++i)
        audit_->final_status(boxes_.name(i), boxes_.final_status(i));
    progress.finish();
    std::fputs(audit_->report(o_.verbose).c_str(), stdout);
    // At least 1, so the averages below never divide by zero; run_s is kept above zero in the same
    // way.
    const int n = std::max(1, boxes_.count());
    std::printf("fleet: uplinkd CPU %.2f s per box over %.1f s (%.3f %% of a core), resident %.1f MB per box\n",
                cpu_peak_ / n, run_s, 100.0 * cpu_peak_ / n / std::max(run_s, 0.001),
                static_cast<double>(rss_peak_) / n / 1024.0);
    report_steady();
    // Zero nodes means the broker is the user's, and there is no process of the run's own to
    // measure.
    if (brokers_.nodes() > 0)
        std::printf("fleet: broker CPU %.2f s (%.1f %% of a core)\n", brokers_.cpu_seconds(),
                    100.0 * brokers_.cpu_seconds() / std::max(run_s, 0.001));
    std::fflush(stdout);
    return audit_->delivered() ? 0 : 1;
}

// Takes things down against the order of set_up: boxes before the namespaces they run in, and
// brokers before the folder they were given. After a full go the boxes and the listener are
// stopped here a second time, so their stop calls must bear repeating.
void Run::clean_up() {
    boxes_.stop_all(5000);
    if (listener_)
        listener_->stop();
    if (net_)
        net_->teardown();
    brokers_.stop_all();
    if (own_dir_) {
        // The error code form of remove_all does not throw on a file it cannot remove, which
        // matters because this runs in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        own_dir_ = false;
    }
}

int audit_only(const Options& o, svc::SignalFd& signals) {
    fleet::Audit audit(o.listen.prefix);
    // The fleet was already running, so a box's numbers need not begin at the start; counting from
    // 1 would report everything before the audit as missing.
    audit.count_from_first_seen(true);
    fleet::Listener listener(audit, o.listen);
    listener.start();
    fleet::Progress progress;
    // The ready line once the broker granted the subscriptions.
    bool ready = false;
    // Unlike in set_up there is no time limit: it waits for the broker until SIGINT or SIGTERM. In
    // that case ready stays false, the loop below is skipped and the report covers next to
    // nothing.
    while (!ready && !stop_asked(signals, 50))
        ready = listener.subscribed();
    const int64_t started = system_ms();
    if (ready) {
        std::printf("fleet-sim auditing\n");
        std::fflush(stdout);
        // Counted from the granted subscription and not from the program's start. With a duration
        // of 0 it is not used, and only a signal ends the audit.
        const Clock::time_point until =
            Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.fleet.duration * 1000));
        for (;;) {
            int timeout = 1000;
            if (o.fleet.duration > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
                if (left <= 0)
                    break;
                // Waits no longer than a second, so the progress line stays fresh, and no longer
                // than what is left: with 300 ms to go the timeout is 300.
                timeout = static_cast<int>(std::min<long long>(left, 1000));
            }
            if (stop_asked(signals, timeout))
                break;
            show_progress(listener, progress, 0);
        }
    }
    listener.stop();
    audit.window(started, system_ms());
    progress.finish();
    std::fputs(audit.report(o.verbose).c_str(), stdout);
    return audit.delivered() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Comes before the signals are blocked, so --help and a bad command line leave with nothing to
    // undo.
    const int parsed = parse(argc, argv, o);
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    // Blocked before any thread starts, so every thread inherits the mask;
    // the programs fleet-sim starts get every signal back at its default.
    svc::SignalFd signals({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
    if (signals.fd() < 0) {
        std::fprintf(stderr, "fleet-sim: cannot watch signals: %s\n", std::strerror(errno));
        return 3;
    }
    if (o.audit_only)
        return audit_only(o, signals);
    // Declared after o and signals, so it is destroyed before them: clean-up still has the
    // options, and a second SIGINT meanwhile stays blocked and cannot cut it short.
    Run run(o);
    return run.go(signals);
}
