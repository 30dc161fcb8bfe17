// SPDX-License-Identifier: MIT
// uplinkd's figures: the store's commit rate with one sync per commit;
// SIGKILL cycles of a process committing as fast as it can (nothing
// committed lost, no number given twice); a day of backlog at the shipped
// plan delivered to mosquitto on loopback at the default limits; bytes per
// driving hour as live traffic sends them, plain and compressed; and the
// daemon's CPU and memory on box-sim's delivery trip at real speed.
//
//   bench_uplinkd KILL_CYCLES TRIP_SPEED
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "broker.h"
#include "meter.h"
#include "payload.h"
#include "report.h"
#include "store.h"
#include "transport.h"

using namespace uplinkd;
using MosquittoBroker = uplinkd_test::Broker;
using uplinkd_test::TempDir;

namespace {

// Records as the shipped plan makes them while driving: a position every
// 5 s, the speed every 10 s and on change, the engine speed every 30 s,
// the others seldom; about 1,300 an hour.
struct Mix {
    // The three texts are constants, so records built from the same text have equal length and
    // differ only in time and number.
    std::string position = "{\"altitude\":519.0,\"fix\":3,\"heading\":90.0,\"latitude\":48.13729999999999,"
                           "\"longitude\":11.587406666666663,\"satellites\":8,\"speed\":50.0}";
    std::string speed = "{\"Vehicle.Speed\":47.3984375}";
    std::string engine = "{\"Vehicle.Powertrain.CombustionEngine.Speed\":1412.5,\"Vehicle.Speed\":50.0}";
    // The records of second s of a drive.
    std::vector<Record> second(int64_t s, int64_t t0) const {
        std::vector<Record> out;
        const int64_t t = t0 + s * 1000;
        if (s % 5 == 0)
            out.push_back({"position", position, t, t});
        // A second divisible by both 10 and 7, such as 70, gives one speed record, not two.
        if (s % 10 == 0 || s % 7 == 0)
            out.push_back({"signals", speed, t, t});
        // This comes on top of the others: second 30 gives a position, a speed and an engine
        // record, in that order, while second 1 gives none.
        if (s % 30 == 0)
            out.push_back({"signals", engine, t, t});
        return out;
    }
};

// Times ten commits of 5000 records each and holds their median against the target, so one slow
// sync does not decide the result.
bool store_rate() {
    TempDir dir;
    Store store;
    std::string error;
    if (!store.open(dir.path() + "/s", 0, "bench", error))
        return report("21 uplinkd store: commit", error, ">= 5000 records/s, one sync each", false);
    const Mix mix;
    std::vector<double> rates;
    for (int c = 0; c < 10; ++c) {
        // Adding the records stays outside the timed span; only commit() is measured.
        for (int i = 0; i < 5000; ++i)
            store.add({"position", mix.position, 1700000000000 + i, i});
        const double t0 = meter::now();
        store.commit();
        rates.push_back(5000 / (meter::now() - t0));
    }
    std::sort(rates.begin(), rates.end());
    // With ten sorted rates, index 5 is the upper of the two middle ones.
    return report("21 uplinkd store: commit of 5000 records", format("%.0f records/s (median)", rates[5]),
                  ">= 5000 records/s, one sync each", rates[5] >= 5000);
}

// A child commits batches and writes each committed last number to a pipe;
// it is killed at a random moment, and the store is checked.
bool kill_cycles(int cycles) {
    // One directory serves all the cycles, so each store opens on what the kills before it left
    // behind.
    TempDir dir;
    // The constant seed gives the same series of delays in each run, though where a kill lands
    // still depends on scheduling.
    std::mt19937 random(12345);
    // committed is the highest number the store held after the previous cycle; the next check
    // counts from there.
    int64_t committed = 0, lost = 0, reused = 0;
    for (int c = 0; c < cycles; ++c) {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            Store s;
            std::string error;
            if (!s.open(dir.path() + "/s", 0, "bench", error))
                _exit(2);
            // The child never leaves this loop by returning, only by _exit or the kill, so it does
            // not run on into the parent's code or destroy its copies of the parent's objects.
            for (int64_t i = 0;; ++i) {
                for (int k = 0; k < 50; ++k)
                    s.add({"signals", "{\"i\":" + std::to_string(i) + "}", 1700000000000 + i, i});
                // A number goes into the pipe only after its commit succeeded. A kill between the
                // two leaves the store ahead of the last reported number, which is why the parent
                // tests for less than, not for inequality.
                if (s.commit()) {
                    const int64_t last = s.last_seq();
                    if (write(fds[1], &last, sizeof last) != sizeof last)
                        _exit(0);
                }
                // Some records are acknowledged, as the broker would.
                if (i % 3 == 0)
                    s.acknowledge({s.last_seq()});
            }
        }
        // The parent has to drop its own write end, or the read loop below would never see the end
        // of the pipe.
        close(fds[1]);
        // Between 5 and just under 45 ms, so the kill may land before the first commit as well as
        // in the middle of a later one.
        usleep(static_cast<useconds_t>(5000 + random() % 40000));
        kill(child, SIGKILL);
        // If the child reported nothing, last stays 0; the expected count is then zero or negative
        // and the cycle cannot count as lost.
        int64_t last = 0, v;
        // What was written before the kill stays readable in the pipe, so this drains it and keeps
        // the newest number.
        while (read(fds[0], &v, sizeof v) == sizeof v)
            last = v;
        close(fds[0]);
        waitpid(child, nullptr, 0);
        Store s;
        std::string error;
        if (!s.open(dir.path() + "/s", 0, "bench", error))
            return report("21 uplinkd SIGKILL cycles", error, "none lost", false);
        // Every number reported committed is either still stored or was
        // acknowledged (at most one a commit) before the kill.
        if (s.last_seq() < last)
            ++reused;
        std::vector<int64_t> have;
        for (const auto& r : s.fetch(committed, last, 1 << 30))
            have.push_back(r.seq);
        // With 50 records a commit and at most one acknowledged in each, expected / 50 + 2 may be
        // absent. For 5000 expected that is 102, so fewer than 4898 found counts the cycle as
        // lost.
        const int64_t expected = last - committed;
        if (static_cast<int64_t>(have.size()) + (expected / 50 + 2) < expected)
            ++lost;
        // Takes the store's own last number rather than the reported one, since a commit may have
        // finished unreported.
        committed = std::max(committed, s.last_seq());
    }
    // Fewer than 1000 cycles miss the target even when nothing was lost, so a shortened run makes
    // the program exit with 1.
    return report("21 uplinkd SIGKILL cycles", format("%d cycles, %lld lost, %lld numbers behind", cycles,
                                                      static_cast<long long>(lost), static_cast<long long>(reused)),
                  ">= 1000 cycles, none lost", cycles >= 1000 && lost == 0 && reused == 0);
}

// Fills the store with 86,400 seconds of records before the transport exists, then drives the
// transport from a poll loop until the store is empty. Filling is not part of the measured time.
bool backlog_day() {
    TempDir dir;
    MosquittoBroker broker(dir.path());
    if (!broker.start())
        return report("21 uplinkd backlog: a day", "mosquitto did not start", "< 60 s", false);
    Store store;
    std::string error;
    store.open(dir.path() + "/s", 0, "bench", error);
    const Mix mix;
    size_t records = 0;
    for (int64_t s = 0; s < 24 * 3600; ++s) {
        for (Record& r : mix.second(s, 1700000000000)) {
            store.add(std::move(r));
            ++records;
        }
        if (s % 3600 == 0)
            store.commit();
    }
    // The last commit in the loop falls at second 82,800; this one takes in the hour after it.
    store.commit();
    TransportSettings t;
    t.brokers = {{"127.0.0.1", broker.port()}};
    t.box = "bench";
    Transport link(store, t);
    const double t0 = meter::now();
    meter::Window cpu;
    // The 300 s bound ends a delivery that is stuck; the run then fails the 60 s target but still
    // prints its figures.
    while (store.stats().records > 0 && meter::now() - t0 < 300) {
        pollfd p{link.fd(), link.events(), 0};
        // Without a descriptor poll gets none and only sleeps. The wait is capped at 100 ms even
        // if the transport asks for longer.
        if (poll(p.fd >= 0 ? &p : nullptr, p.fd >= 0 ? 1 : 0, std::min(100, link.timeout_ms())) > 0)
            link.on_ready(p.revents);
        // The tick and the commit run on each turn, also when poll timed out and on_ready was not
        // called.
        link.tick();
        store.commit();
    }
    const double took = meter::now() - t0;
    return report("21 uplinkd backlog: a day at the shipped plan",
                  format("%zu records in %.1f s (%lld messages)", records, took,
                         static_cast<long long>(link.status().messages)),
                  "< 60 s", store.stats().records == 0 && took < 60);
}

// Live traffic: each commit (a second) goes out as its own message.
bool bytes_per_hour() {
    const Mix mix;
    size_t plain = 0, packed = 0;
    int64_t seq = 0;
    for (int64_t s = 0; s < 3600; ++s) {
        // A new batch for each second means each message is compressed alone and gains nothing
        // from repetition between messages.
        Batch b("truck-0042", 128 * 1024);
        for (Record& r : mix.second(s, 1700000000000))
            b.add({++seq, r.kind, r.values, r.utc_ms});
        // A second with no record due, such as 1, sends no message and so costs no overhead
        // either.
        if (b.empty())
            continue;
        // The topic and MQTT's fixed header, packet id and PUBACK.
        const size_t overhead = std::string("telematics/truck-0042/records").size() + 2 + 2 + 2 + 4;
        // The topic has 29 characters, so each message costs 39 bytes beyond its text, and 44 when
        // compressed.
        plain += b.text().size() + overhead;
        packed += compress(b.text()).size() + overhead + 5;
    }
    report("21 uplinkd bytes per driving hour: plain", format("%.3f MB", plain / 1e6), "reported", true);
    return report("21 uplinkd bytes per driving hour: zstd", format("%.3f MB", packed / 1e6), "< 0.5 MB",
                  packed < 500000);
}

// CPU and memory of the uplinkd that box-demo starts under box-sim.
double task_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. An empty text, as when the process is gone, gives -1.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping the parenthesis and the space makes the first word read field 3.
    std::istringstream rest(text.substr(close + 2));
    std::string f;
    double ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
        if (i == 14)
            ut = std::atof(f.c_str());
        if (i == 15)
            st = std::atof(f.c_str());
    }
    return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rss_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // VmHWM is the peak resident size in KiB, not the present one. The result is -1 if the line
    // cannot be found.
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Finds the uplinkd that descends from the given process, so that another one running on the
// machine is not measured by mistake.
pid_t find_uplinkd(pid_t ancestor) {
    DIR* d = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
        // Names that are not numbers turn into 0 and are skipped.
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "uplinkd")
            continue;
        // Climbs from parent to parent until it meets the ancestor or reaches process 1.
        for (pid_t p = pid; p > 1;) {
            std::ifstream st("/proc/" + std::to_string(p) + "/stat");
            std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
            const size_t close = text.rfind(')');
            if (close == std::string::npos)
                break;
            // After the parenthesis come a space, the one-letter state and another space, so the
            // parent's id starts four characters on.
            p = std::atoi(text.c_str() + close + 4);
            if (p == ancestor) {
                found = pid;
                break;
            }
        }
    }
    if (d)
        closedir(d);
    return found;
}

bool trip(double speed) {
    TempDir dir;
    MosquittoBroker broker(dir.path());
    if (!broker.start())
        return report("21 uplinkd on the delivery trip", "mosquitto did not start", "< 0.5% of one core", false);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string bin = TELK_BIN_DIR;
        const std::string speed_text = format("%g", speed);
        const std::string target = "127.0.0.1:" + std::to_string(broker.port());
        // The scenario and box-demo paths below are relative to the source directory.
        if (chdir(TELK_SOURCE_DIR) != 0)
            _exit(127);
        execl((bin + "/box-sim").c_str(), "box-sim", "sim/scenarios/delivery.toml", "-q", "--speed",
              speed_text.c_str(), "--run", "services/uplinkd/box-demo", bin.c_str(), target.c_str(), nullptr);
        _exit(127);
    }
    pid_t daemon = -1;
    // 200 looks 50 ms apart give the daemon about 10 s to appear.
    for (int i = 0; i < 200 && daemon < 0; ++i) {
        usleep(50000);
        daemon = find_uplinkd(child);
    }
    if (daemon < 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return report("21 uplinkd on the delivery trip", "uplinkd did not start", "< 0.5% of one core", false);
    }
    sleep(2);  // past the start
    const double cpu0 = task_cpu_seconds(daemon), t0 = meter::now();
    double cpu1 = cpu0, t1 = t0;
    long rss = 0;
    // waitpid returns 0 while box-sim still runs; the call that ends the loop also reaps it.
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        const double c = task_cpu_seconds(daemon);
        // When the daemon's figures can no longer be read, the last good sample and its time stay
        // paired, so time after its exit does not lower the share.
        if (c >= 0) {
            cpu1 = c;
            t1 = meter::now();
            rss = std::max(rss, rss_of(daemon));
        }
        usleep(200000);
    }
    // The floor of 1 ms avoids a division by zero when no later sample was taken.
    const double share = (cpu1 - cpu0) / std::max(t1 - t0, 1e-3) * 100;
    bool met = report("21 uplinkd on the delivery trip: CPU",
                      format("%.3f%% of one core (trip at %gx)", share, speed), "< 0.5% of one core", share < 0.5);
    // A peak of 0 means no memory figure was read and counts as a miss.
    met &= report("21 uplinkd on the delivery trip: memory", format("%.1f MB peak resident", rss / 1024.0),
                  "< 20 MB", rss > 0 && rss < 20 * 1024);
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const double speed = argc > 2 ? std::atof(argv[2]) : 1;
    // Writing to a closed pipe or connection then returns an error instead of ending the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    bool ok = store_rate();
    // Unlike &&, &= still runs the remaining measurements after one has missed its target.
    ok &= bytes_per_hour();
    ok &= backlog_day();
    ok &= kill_cycles(cycles);
    ok &= trip(speed);
    return ok ? 0 : 1;
}
