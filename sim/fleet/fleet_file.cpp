// SPDX-License-Identifier: MIT
#include "fleet_file.h"

#include <cstdlib>
#include <sstream>

#include "brokers.h"
#include "config.h"

namespace fleet {

namespace {

const double kForever = 1e9;

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A key a fault cannot do without.
void needed(svc::TableReader& t, const char* key, const char* what) {
    if (!t.raw().contains(key))
        t.fail(key, std::string("is needed (") + what + ")");
}

void read_window(svc::TableReader& t, Fault& f) {
    t.number("at", f.at, 0, kForever).number("for", f.length, 0.001, kForever);
    needed(t, "at", "seconds of trip time");
    needed(t, "for", "seconds of trip time");
}

// A fault's own keys beside its window.
void share_key(svc::TableReader& t, Fault& f) {
    t.number("share", f.share, 0.0001, 1);
    needed(t, "share", "a share of the boxes, 0 to 1");
}

void box_or_share_keys(svc::TableReader& t, Fault& f) {
    t.integer("box", f.box, 0, 9999).number("share", f.share, 0.0001, 1);
    if (t.raw().contains("box") == t.raw().contains("share"))
        t.fail("box", "or share is needed, one of them");
}

void node_key(svc::TableReader& t, Fault& f) {
    t.integer("node", f.node, 1, 9);
    needed(t, "node", "from 1");
}

// Each kind of fault is an array of tables: [[cut]], [[outage]], ...
void read_faults(svc::TableReader& r, FleetSettings& s) {
    struct Kind {
        const char* key;
        Fault::Kind kind;
        void (*own_keys)(svc::TableReader&, Fault&);
    };
    static const Kind kinds[] = {
        {"cut", Fault::cut, share_key},
        {"outage", Fault::outage, nullptr},
        {"power_cut", Fault::power_cut, box_or_share_keys},
        {"node_stop", Fault::node_stop, node_key},
    };
    for (const Kind& k : kinds)
        r.tables(k.key, [&s, &k](svc::TableReader& t) {
            Fault f;
            f.kind = k.kind;
            if (k.own_keys)
                k.own_keys(t, f);
            read_window(t, f);
            s.faults.push_back(f);
        });
}

}  // namespace

bool read_fleet_file(const std::string& path, FleetSettings& s, std::string& error) {
    svc::TomlFile file;
    if (!file.load(path, error))
        return false;
    svc::TableReader r(file.root(), file.name());
    long long seed = s.seed;
    r.integer("boxes", s.boxes, 1, 10000)
        .number("speed", s.speed, 0.001, 1000)
        .number("duration", s.duration, 0, kForever)
        .number("drain", s.drain, 0, kForever)
        .number("reconnect_max", s.reconnect_max, 1, 300)
        .integer("seed", seed, 0, 4294967295LL)
        .texts("scenarios", s.scenarios)
        .texts("services", s.services)
        .text("brokers", s.brokers)
        .text("compress", s.compress)
        .text("prefix", s.prefix);
    s.seed = static_cast<unsigned>(seed);
    std::string kind;
    int nodes = 0;
    if (r.ok() && !s.brokers.empty() && !parse_broker_kind(s.brokers, kind, nodes))
        r.fail("brokers", "must be \"mosquitto\" or \"nats:N\" (N from 1 to 9)");
    for (const std::string& svc : s.services)
        if (r.ok() && svc != "telkd" && svc != "morad")
            r.fail("services", "names telkd and morad only, not '" + svc + "'");
    if (r.ok() && s.compress != "none" && s.compress != "zstd")
        r.fail("compress", "must be \"none\" or \"zstd\"");
    for (std::string& scenario : s.scenarios)
        if (!scenario.empty() && scenario[0] != '/')
            scenario = folder_of(path) + "/" + scenario;
    read_faults(r, s);
    return r.finish(error);
}

bool parse_fault(Fault::Kind kind, const std::string& text, Fault& out, std::string& error) {
    std::vector<double> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end;
        const double d = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !(d >= 0 && d < kForever)) {
            v.clear();
            break;
        }
        v.push_back(d);
    }
    const size_t want = kind == Fault::outage ? 2 : 3;
    if (v.size() != want || v[want - 1] <= 0) {
        error = kind == Fault::cut         ? "SHARE,AT,FOR (seconds of trip time)"
                : kind == Fault::outage    ? "AT,FOR (seconds of trip time)"
                : kind == Fault::power_cut ? "BOX,AT,FOR (seconds of trip time)"
                                           : "NODE,AT,FOR (seconds of trip time)";
        return false;
    }
    out = Fault();
    out.kind = kind;
    out.at = v[want - 2];
    out.length = v[want - 1];
    if (kind == Fault::cut) {
        out.share = v[0];
        if (!(out.share > 0 && out.share <= 1)) {
            error = "a share above 0 up to 1";
            return false;
        }
    } else if (kind == Fault::power_cut || kind == Fault::node_stop) {
        if (v[0] != static_cast<int>(v[0])) {
            error = "a whole number first";
            return false;
        }
        (kind == Fault::power_cut ? out.box : out.node) = static_cast<int>(v[0]);
    }
    return true;
}

bool check_settings(const FleetSettings& s, std::string& error) {
    std::string kind;
    int nodes = 0;
    if (!s.brokers.empty())
        parse_broker_kind(s.brokers, kind, nodes);
    for (const Fault& f : s.faults) {
        if (f.kind == Fault::power_cut && f.box >= s.boxes) {
            error = "a power cut of box " + std::to_string(f.box) + " of " + std::to_string(s.boxes) +
                    " (boxes count from 0)";
            return false;
        }
        if (f.kind == Fault::node_stop && (f.node < 1 || f.node > nodes)) {
            error = "a node stop needs brokers fleet-sim starts (--brokers), node 1 to " + std::to_string(nodes);
            return false;
        }
    }
    return true;
}

}  // namespace fleet
