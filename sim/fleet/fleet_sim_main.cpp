// SPDX-License-Identifier: MIT
// fleet-sim: a fleet of simulated boxes against a broker (or a cluster of
// them), each box the real uplink on box-sim's devices in a network
// namespace of its own, with faults on the way and an audit at the end of
// what reached the broker.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "audit.h"
#include "listener.h"
#include "progress.h"
#include "signals.h"

namespace {

const char kUsage[] =
    "usage: fleet-sim --audit-only --broker HOST:PORT [options]\n"
    "\n"
    "Audits what a fleet of boxes running uplinkd delivered to a broker: it\n"
    "subscribes to every box's topics (PREFIX/+/records, events and status)\n"
    "and at the end prints, for the fleet and with -v for each box, the\n"
    "records expected (the last sequence number each box assigned) and\n"
    "received, those missing (never seen) and dropped by a box's full store\n"
    "(its gap record says so), duplicates, the delay from record time to\n"
    "arrival (median and 99th percentile, records made while connected),\n"
    "connections (per second and the peak in one second, from the status\n"
    "topic), and messages and bytes per second at the broker.\n"
    "\n"
    "  --audit-only          audit the live traffic of a fleet fleet-sim did not\n"
    "                        start (counting per box from the first number seen)\n"
    "  --broker HOST:PORT    the broker, as this machine reaches it; repeatable\n"
    "                        (a cluster's nodes, tried in turn)\n"
    "  --prefix P            the topics' first level (default telematics)\n"
    "  --duration S          stop after S seconds (default: at SIGINT or SIGTERM)\n"
    "  --ca FILE             TLS: the CA of the broker's certificate\n"
    "  --cert FILE, --key FILE\n"
    "                        TLS: a client certificate and its key\n"
    "  --user NAME           user name at the broker\n"
    "  --password-file FILE  the password, the file's first line\n"
    "  -v                    a line per box in the report\n"
    "  --help                this text\n"
    "\n"
    "Once subscribed it prints \"fleet-sim auditing\" on standard output; the\n"
    "report follows at the end. On a terminal a progress line (boxes up,\n"
    "records/s, backlog) is rewritten on standard error every few seconds.\n"
    "\n"
    "Exit status: 0 nothing missing, 1 a committed record is missing, 2 a bad\n"
    "command line, 3 the run could not be set up.\n";

struct Options {
    bool audit_only = false;
    bool verbose = false;
    double duration = 0;  // seconds, 0: until a signal
    fleet::ListenerSettings listen;
};

bool number(const char* text, double lo, double hi, double& out) {
    char* end;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= lo && v <= hi))
        return false;
    out = v;
    return true;
}

bool read_password(const std::string& path, std::string& out) {
    std::ifstream in(path);
    return in && std::getline(in, out);
}

// 0: go on; 1: --help printed; 2: bad command line.
int parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto bad = [&](const char* want) {
            std::fprintf(stderr, "fleet-sim: %s wants %s, got '%s'\n", a.c_str(), want, value);
            return 2;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 1;
        } else if (a == "-v") {
            o.verbose = true;
        } else if (a == "--audit-only") {
            o.audit_only = true;
        } else if (!value) {
            std::fprintf(stderr, "fleet-sim: unknown or incomplete option '%s' (see --help)\n", a.c_str());
            return 2;
        } else if (a == "--broker") {
            fleet::Endpoint e;
            if (!fleet::parse_endpoint(value, e))
                return bad("HOST:PORT");
            o.listen.brokers.push_back(e);
            ++i;
        } else if (a == "--duration") {
            if (!number(value, 0.001, 1e9, o.duration))
                return bad("a number of seconds above 0");
            ++i;
        } else if (a == "--prefix") {
            o.listen.prefix = value;
            if (o.listen.prefix.empty() || o.listen.prefix.find_first_of("+#") != std::string::npos)
                return bad("a topic level without + or #");
            ++i;
        } else if (a == "--ca" || a == "--cert" || a == "--key" || a == "--user") {
            (a == "--ca" ? o.listen.ca : a == "--cert" ? o.listen.cert : a == "--key" ? o.listen.key : o.listen.user) =
                value;
            ++i;
        } else if (a == "--password-file") {
            if (!read_password(value, o.listen.password))
                return bad("a readable file");
            ++i;
        } else {
            std::fprintf(stderr, "fleet-sim: unknown option '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (!o.audit_only) {
        std::fprintf(stderr, "fleet-sim: only --audit-only is supported by this build (see --help)\n");
        return 2;
    }
    if (o.listen.brokers.empty()) {
        std::fprintf(stderr, "fleet-sim: --audit-only needs a --broker\n");
        return 2;
    }
    return 0;
}

int64_t system_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Waits for the end: a signal or the duration; the progress line between.
void wait_for_end(const Options& o, svc::SignalFd& signals, fleet::Listener& listener, fleet::Progress& progress) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.duration * 1000));
    for (;;) {
        int timeout = 1000;
        if (o.duration > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return;
            timeout = static_cast<int>(std::min<long long>(left, 1000));
        }
        pollfd p{signals.fd(), POLLIN, 0};
        if (poll(&p, 1, timeout) > 0) {
            const int s = signals.take();
            if (s == SIGINT || s == SIGTERM)
                return;
        }
        listener.with_audit([&](fleet::Audit& a) {
            progress.update(a.online(), static_cast<int64_t>(a.boxes().size()), a.totals().received, a.backlog());
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse(argc, argv, o);
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    // Blocked before any thread starts, so every thread inherits the mask.
    svc::SignalFd signals({SIGINT, SIGTERM, SIGHUP});
    if (signals.fd() < 0) {
        std::fprintf(stderr, "fleet-sim: cannot watch signals: %s\n", std::strerror(errno));
        return 3;
    }
    fleet::Audit audit(o.listen.prefix);
    audit.count_from_first_seen(o.audit_only);
    fleet::Listener listener(audit, o.listen);
    listener.start();
    fleet::Progress progress;
    // The ready line once the broker granted the subscriptions (or at a
    // signal before that, nothing is audited and the report says so).
    bool ready = false;
    while (!ready) {
        pollfd p{signals.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && (signals.take() == SIGINT || signals.take() == SIGTERM))
            break;
        ready = listener.subscribed();
    }
    const int64_t started = system_ms();
    if (ready) {
        std::printf("fleet-sim auditing\n");
        std::fflush(stdout);
        wait_for_end(o, signals, listener, progress);
    }
    listener.stop();
    audit.window(started, system_ms());
    progress.finish();
    std::fputs(audit.report(o.verbose).c_str(), stdout);
    return audit.clean() ? 0 : 1;
}
