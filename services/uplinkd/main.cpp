// SPDX-License-Identifier: MIT
// uplinkd: the box's records to the back office over MQTT. Sources post
// samples, the plan makes records, the store keeps them (committed once per
// interval), the transport sends them and deletes each on its PUBACK.
//
// One main loop polls the signals, the connection, the sources' inbox and
// the socket; the sources read their devices on threads of their own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>

#include "control.h"
#include "log.h"
#include "notify.h"
#include "payload.h"
#include "plan.h"
#include "settings.h"
#include "signals.h"
#include "sources.h"
#include "store.h"
#include "timebase.h"
#include "transport.h"

// Passed to posix_spawnp(), so the synchronisation command runs with the daemon's own environment.
extern char** environ;

namespace uplinkd {
namespace {

// The text is a printf format whose one conversion takes kDefaultConfig; a literal percent sign
// added to it has to be doubled.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: uplinkd [--config FILE] [--broker HOST:PORT]... [--store DIR] [--box ID] [--check]\n"
                 "       uplinkd [--config FILE] --status | --flush SECONDS\n"
                 "\n"
                 "Sends the box's records (position, platform, events, trips) to the back office\n"
                 "over MQTT, keeping each in a store on the box until the broker has acknowledged\n"
                 "it. Topics PREFIX/BOX/records, PREFIX/BOX/events and the retained PREFIX/BOX/status\n"
                 "(see uplinkd(8)).\n"
                 "\n"
                 "  --config FILE       configuration (default %s; when that file\n"
                 "                      is missing, the built-in defaults)\n"
                 "  --broker HOST:PORT  a broker, in place of the configured list (repeatable)\n"
                 "  --store DIR         the store's folder, in place of the configured one\n"
                 "  --box ID            the box's identity, in place of the configured one\n"
                 "  --check             read the configuration, report a mistake and exit\n"
                 "  --status            print the running daemon's status (JSON) and exit\n"
                 "  --flush SECONDS     ask the running daemon to commit at once and send what it\n"
                 "                      can within SECONDS; exit 0 when all was sent\n"
                 "  -h, --help          this text\n"
                 "\n"
                 "Prints \"uplinkd serving\" once the store is open. SIGTERM or SIGINT stop it after a\n"
                 "last commit and, while connected, up to 2 s to send it; SIGHUP reloads the\n"
                 "configuration. Exit status: 0 stopped, 1 could not\n"
                 "start (the configuration, the store or the socket), 2 bad command line.\n",
                 kDefaultConfig);
}

// The command's exit status 0 means synchronised; it may run 5 s at most.
bool command_says(const std::vector<std::string>& argv) {
    // The pointers borrow from argv's strings, which outlive the call, and end in the null that
    // posix_spawnp() needs. argv must not be empty; clock_synchronised() sees to that.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    // 500 rounds of 10 ms make the 5 s. This runs on the main loop through check_clock(), which
    // serves nothing else meanwhile, so the bound is also the longest stall. A command ended by a
    // signal counts as not synchronised.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0)
            return false;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // Collects the killed child; without it each overrun would leave a zombie process.
    waitpid(pid, nullptr, 0);
    svc::log(LOG_WARNING, "the synchronisation command ran too long: the clock counts as not synchronised");
    return false;
}

// A configured command decides alone; the kernel's own view is asked only when there is none.
bool clock_synchronised(const Settings& s) {
    if (!s.synchronized.empty())
        return command_says(s.synchronized);
    // Zeroed, so modes is 0 and adjtimex() only reads the clock's state, changing nothing.
    struct timex tx = {};
    return adjtimex(&tx) != TIME_ERROR && !(tx.status & STA_UNSYNC);
}

// The password's file is the secret's only home: it must not be readable
// by others, and its text never reaches a log.
bool read_password(const std::string& path, std::string& out, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = "password_file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_mode & S_IROTH) {
        error = "password_file " + path + " is readable by every user: allow its owner and group only (chmod 640)";
        return false;
    }
    std::ifstream in(path);
    // Only the first line is taken, without its newline. Reaching the end of the file is no
    // failure: a last line without a newline counts, and an empty file gives an empty password.
    std::getline(in, out);
    if (!in && !in.eof()) {
        error = "password_file " + path + " cannot be read";
        return false;
    }
    return true;
}

// What the command line sets in place of the configuration. Daemon keeps it for its whole life, so
// load() lays it over the file again at every reload.
struct Overrides {
    std::vector<Broker> brokers;
    std::string store, box;
};

// run() does everything on the main thread. Of the daemon's own state the sources are handed only
// inbox_, which has a lock; they get their settings as constructor arguments.
class Daemon {
public:
    Daemon(std::string config, bool given, Overrides o)
        : config_(std::move(config)), given_(given), overrides_(std::move(o)) {}
    int run();

private:
    bool load(Settings& into);
    void reload();
    void start_sources();
    void emit(const char* kind, nlohmann::json values, int64_t mono_ms);
    void take_samples();
    void check_clock();
    void commit();
    nlohmann::json status();
    int poll_timeout(int64_t now) const;

    std::string config_;
    bool given_;
    Overrides overrides_;
    Settings settings_;
    Store store_;
    TimeBase time_;
    // Set by whichever of take_samples() and check_clock() first finds UTC known, so that
    // date_boot() is called once in a run.
    bool dated_ = false;
    // Members are destroyed in reverse order, so the sources declared below go before the inbox
    // they post to, and the transport before the store it was given.
    Inbox inbox_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<Plan> plan_;
    std::unique_ptr<GpsSource> gps_;
    std::unique_ptr<PlatformSource> platform_;
    std::unique_ptr<BusSource> bus_;
    Control control_;
    std::deque<int64_t> commits_;  // boot time of each commit in the last hour
    // Due times on the scale of mono_now_ms(). run() sets them before its loop, and a flush asked
    // over the socket moves next_commit_.
    int64_t next_commit_ = 0, next_clock_ = 0, next_status_ = 0;
};

// Works on a copy and assigns it to the caller's settings only when every check has passed, so a
// failed load leaves them as they were.
bool Daemon::load(Settings& into) {
    std::string error;
    Settings s;
    if (!read_settings(config_, !given_, s, error)) {
        svc::log(LOG_ERR, "%s", error.c_str());
        return false;
    }
    // Brokers from the command line replace the configured list as a whole; they are not added to
    // it.
    if (!overrides_.brokers.empty())
        s.mqtt.brokers = overrides_.brokers;
    if (!overrides_.store.empty())
        s.store = overrides_.store;
    if (!overrides_.box.empty())
        s.box = overrides_.box;
    // In MQTT '/' separates topic levels, and '#' and '+' are wildcards that a topic published to
    // may not contain.
    if (s.box.find_first_of("/#+") != std::string::npos) {
        svc::log(LOG_ERR, "the box's identity \"%s\" must not hold '/', '#' or '+' (it is a topic level)",
                 s.box.c_str());
        return false;
    }
    if (!s.password_file.empty() && !read_password(s.password_file, s.mqtt.password, error)) {
        svc::log(LOG_ERR, "%s", error.c_str());
        return false;
    }
    into = s;
    return true;
}

// Drops all three sources, then builds those settings_ asks for. plan_ must exist by now, as a
// loaded bus configures it again.
void Daemon::start_sources() {
    gps_.reset();
    platform_.reset();
    bus_.reset();
    if (settings_.bus) {
        bus_ = std::make_unique<BusSource>(settings_.bus_settings, inbox_);
        std::string error;
        if (bus_->load(error)) {
            // The signals as load() resolved them go back into settings_, from which the plan is
            // configured and the next reload() compares. A bus that does not load is left out, and
            // the daemon runs on with the other sources.
            settings_.bus_settings.signals = bus_->settings().signals;
            plan_->configure(settings_);
            bus_->start();
        } else {
            svc::log(LOG_ERR, "vehicle bus left out: %s", error.c_str());
            bus_.reset();
        }
    }
    if (!settings_.gps.empty()) {
        gps_ = std::make_unique<GpsSource>(settings_.gps, inbox_);
        gps_->start();
    }
    if (!settings_.platform.empty()) {
        platform_ = std::make_unique<PlatformSource>(settings_.platform, settings_.platform_every, inbox_);
        platform_->start();
    }
}

// Compares the fresh settings with those in force and restarts only what changed.
// notify_reloading() is matched by notify_ready() on both ways out, failed or not.
void Daemon::reload() {
    svc::notify_reloading();
    Settings fresh;
    if (!load(fresh)) {
        svc::log(LOG_ERR, "configuration not reloaded: the one before stays");
        svc::notify_ready();
        return;
    }
    if (fresh.store != settings_.store || fresh.socket != settings_.socket || fresh.group != settings_.group)
        svc::log(LOG_NOTICE, "the store's folder and the [status] socket take effect when uplinkd restarts");
    // The values in force are kept, so settings_ goes on telling what the daemon really uses, and
    // the notice comes again at each reload until the restart.
    fresh.store = settings_.store;
    fresh.socket = settings_.socket;
    fresh.group = settings_.group;
    // With no identity configured, the one run() found at the start (serial number or host name)
    // stays, and the topics do not change under a running daemon.
    if (fresh.box.empty())
        fresh.box = settings_.mqtt.box;
    fresh.mqtt.box = fresh.box;
    // Flattens the bus settings into one text so that two sets compare with a single !=. A new bus
    // setting that should restart the sources has to be added here.
    auto bus_text = [](const Settings& x) {
        std::string t = std::to_string(x.bus) + x.bus_settings.endpoint + "|" + x.bus_settings.device + "|" +
                        std::to_string(x.bus_settings.obd2_channel);
        for (const std::string& f : x.bus_settings.dbc)
            t += "|" + f;
        for (const BusSignal& b : x.bus_settings.signals)
            t += "|" + b.name + "=" + b.as + "/" + std::to_string(b.pid) + "/" + std::to_string(b.every);
        return t;
    };
    // One flag for all three sources: a change to any of them restarts every one through
    // start_sources().
    const bool sources_changed = fresh.gps != settings_.gps || fresh.platform != settings_.platform ||
                                 fresh.platform_every != settings_.platform_every || bus_text(fresh) != bus_text(settings_);
    if (!sources_changed)
        fresh.bus_settings.signals = settings_.bus_settings.signals;  // names resolved at the start
    // b refers into settings_, so link_changed has to be worked out before settings_ is
    // overwritten below; after that both sides would be equal and no change would be seen.
    const TransportSettings& a = fresh.mqtt;
    const TransportSettings& b = settings_.mqtt;
    auto brokers = [](const TransportSettings& t) {
        std::string all;
        for (const Broker& x : t.brokers)
            all += x.text() + " ";
        return all;
    };
    // The settings that go through reconfigure() when they differ; a change to any other transport
    // setting reaches the transport through retune().
    const bool link_changed = brokers(a) != brokers(b) || a.prefix != b.prefix || a.box != b.box ||
                              a.keepalive != b.keepalive || a.protocol != b.protocol || a.ca != b.ca ||
                              a.cert != b.cert || a.key != b.key || a.user != b.user || a.password != b.password;
    settings_ = fresh;
    store_.set_max_bytes(static_cast<int64_t>(settings_.max_store_mb * 1024 * 1024));
    plan_->configure(settings_);
    if (link_changed)
        transport_->reconfigure(settings_.mqtt);
    else
        transport_->retune(settings_.mqtt);
    // Comes after settings_ and the plan are updated, because start_sources() reads the one and
    // may configure the other again.
    if (sources_changed)
        start_sources();
    svc::log(LOG_INFO, "configuration reloaded");
    svc::notify_ready();
}

// The plan's way into the store. The record carries both the UTC worked out now and the monotonic
// time it came from.
void Daemon::emit(const char* kind, nlohmann::json values, int64_t mono_ms) {
    store_.add(Record{kind, values.dump(), time_.utc(mono_ms), mono_ms});
}

void Daemon::take_samples() {
    // take() empties the queue in one go, so the lock is not held while the samples are worked
    // through.
    for (const Sample& s : inbox_.take()) {
        // The time base gets its reading before the plan sees the sample, so a record made from
        // this very sample is stamped with the reading already counted in.
        if (s.source == "position" && s.values.contains("utc_ms"))
            time_.receiver_reading(s.values["utc_mono_ms"], s.values["utc_ms"]);
        if (time_.known() && !dated_) {
            dated_ = true;
            store_.date_boot(time_.offset());
            svc::log(LOG_INFO, "UTC known from the %s: records are dated", time_.source());
        }
        plan_->take(s);
    }
}

// Feeds the time base with the system clock, read next to the monotonic one, and whether it is
// synchronised. It is the second way to UTC, for a box whose receiver gives no time.
void Daemon::check_clock() {
    const bool synced = clock_synchronised(settings_);
    time_.system_reading(mono_now_ms(), system_now_ms(), synced);
    if (time_.known() && !dated_) {
        dated_ = true;
        store_.date_boot(time_.offset());
        svc::log(LOG_INFO, "UTC known from the %s clock: records are dated", time_.source());
    }
}

void Daemon::commit() {
    // The store's own count tells whether commit() really made one; a call that did not is left
    // out of commits_per_hour.
    const int64_t before = store_.stats().commits;
    store_.commit();
    const int64_t now = mono_now_ms();
    if (store_.stats().commits != before)
        commits_.push_back(now);
    // Entries older than 3,600,000 ms go from the front, which works because they were added in
    // order of time. Nothing else trims the list, so the hourly figure is as of the latest
    // commit().
    while (!commits_.empty() && now - commits_.front() > 3600 * 1000)
        commits_.pop_front();
}

// Used for the control socket's answers, the periodic status message and the closing one. The
// backlog counts records still pending as well as stored ones, and dropped adds the inbox's losses
// to the store's.
nlohmann::json Daemon::status() {
    const StoreStats st = store_.stats();
    const TransportStatus& t = transport_->status();
    nlohmann::json s = {
        {"box", settings_.mqtt.box},
        {"connected", t.connected},
        {"broker", t.broker},
        {"backlog", {{"records", st.records + static_cast<int64_t>(store_.pending())}, {"bytes", st.bytes}}},
        {"last_acked", st.last_acked},
        {"last_seq", store_.last_seq()},
        {"dropped", st.dropped + static_cast<int64_t>(inbox_.dropped())},
        {"commits_per_hour", commits_.size()},
        {"time", time_.source()},
        {"config", config_},
    };
    // Left out when the store gives no oldest time (negative) or UTC is unknown. A record from
    // 90,500 ms ago gives 90; a clock that was set back gives 0, not a negative age.
    if (st.oldest_utc_ms >= 0 && time_.known())
        s["backlog"]["oldest_age_s"] = std::max<int64_t>(0, (time_.utc(mono_now_ms()) - st.oldest_utc_ms) / 1000);
    return s;
}

int Daemon::poll_timeout(int64_t now) const {
    int64_t next = std::min({next_commit_, next_clock_, next_status_});
    // With the commit due in 40,000 ms, the clock check in 4,000 and the status in 300, this gives
    // 300; something overdue gives 0. The cap of 1000 keeps the loop turning every second, which
    // the watchdog's keepalive needs as well.
    int wait = static_cast<int>(std::clamp<int64_t>(next - now, 0, 1000));
    wait = std::min(wait, transport_->timeout_ms());
    // -1 means that no client waits. It must not reach std::min(), since poll() takes a negative
    // timeout as no limit.
    const int control = control_.timeout_ms(now);
    return control >= 0 ? std::min(wait, control) : wait;
}

// The order matters: settings, signals, identity, store, socket, transport and plan, and the
// sources last, since their samples need all of these. A failure up to the socket returns 1 before
// any source runs.
int Daemon::run() {
    if (!load(settings_))
        return 1;
    // Threads inherit the signal mask, so signals meant to arrive by descriptor have to be taken
    // over before start_sources() starts any.
    svc::SignalFd signals({SIGTERM, SIGINT, SIGHUP});
    ::signal(SIGPIPE, SIG_IGN);
    // The identity comes from the configuration or --box, else the platform's serial number, else
    // the host name. It has to be settled before the transport is made, as it is part of the
    // topics.
    if (settings_.box.empty() && !settings_.platform.empty())
        settings_.box = PlatformSource::serial(settings_.platform);
    if (settings_.box.empty()) {
        // Zeroed and filled to at most 255 characters, so the name is terminated even when
        // gethostname() cuts it.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        settings_.box = host;
        svc::log(LOG_NOTICE, "no platform serial number: the box is called %s (set [box] id)", host);
    }
    settings_.mqtt.box = settings_.box;
    std::string error;
    if (!store_.open(settings_.store, static_cast<int64_t>(settings_.max_store_mb * 1024 * 1024), boot_id(),
                     error)) {
        svc::log(LOG_ERR, "%s", error.c_str());
        return 1;
    }
    // status() uses transport_, which is made only further down. That works because the socket's
    // requests are answered in control_.service(), which first runs inside the loop.
    control_.status = [this] { return status(); };
    // Samples still in the inbox are taken first, so the flush covers them too. The periodic
    // commit then starts a full interval from here.
    control_.flush_begin = [this] {
        take_samples();
        commit();
        next_commit_ = mono_now_ms() + static_cast<int64_t>(settings_.commit_interval * 1000);
    };
    control_.flushed = [this] { return store_.drained(); };
    if (!control_.listen(settings_.socket, settings_.group, error)) {
        svc::log(LOG_ERR, "%s", error.c_str());
        return 1;
    }
    transport_ = std::make_unique<Transport>(store_, settings_.mqtt);
    plan_ = std::make_unique<Plan>(settings_, [this](const char* k, nlohmann::json v, int64_t m) {
        emit(k, std::move(v), m);
    });
    // Before the sources start: when the system clock is synchronised already, even the first
    // records get their UTC directly.
    check_clock();
    std::printf("uplinkd serving\n");
    std::fflush(stdout);
    svc::log(LOG_INFO, "serving box %s, store %s, socket %s", settings_.box.c_str(), settings_.store.c_str(),
             settings_.socket.c_str());
    svc::notify_ready("serving");
    start_sources();
    const uint64_t watchdog = svc::watchdog_usec();
    int64_t next_keepalive = 0;
    const int64_t start = mono_now_ms();
    // The first commit and status come one interval after the start; the clock was just checked,
    // so its next check is 10 s away.
    next_commit_ = start + static_cast<int64_t>(settings_.commit_interval * 1000);
    next_clock_ = start + 10000;
    next_status_ = start + static_cast<int64_t>(settings_.status_interval * 1000);

    bool stop = false;
    while (!stop) {
        // Built anew each round, since the connection and the clients come and go. Signals are at
        // 0 and the inbox at 1; the connection is at 2 only when mqtt >= 0, and the control
        // socket's descriptors start at first_control.
        std::vector<pollfd> fds = {{signals.fd(), POLLIN, 0}, {inbox_.fd(), POLLIN, 0}};
        const int mqtt = transport_->fd();
        if (mqtt >= 0)
            fds.push_back({mqtt, transport_->events(), 0});
        const size_t first_control = fds.size();
        for (int fd : control_.fds())
            fds.push_back({fd, POLLIN, 0});
        const int64_t now = mono_now_ms();
        // An interrupted poll() is no error: revents are still 0 from the initialisation, so the
        // round only does what is due by time.
        if (::poll(fds.data(), fds.size(), poll_timeout(now)) < 0 && errno != EINTR) {
            svc::log(LOG_ERR, "poll: %s", std::strerror(errno));
            break;
        }
        // Signals come first, and all that wait are taken. A stop still lets this round finish
        // before the loop ends.
        if (fds[0].revents)
            while (int s = signals.take()) {
                if (s == SIGHUP)
                    reload();
                else
                    stop = true;
            }
        if (fds[1].revents)
            take_samples();
        // A reload earlier in this round may have changed the connection; the events polled for
        // the old descriptor are then not handed on.
        if (mqtt >= 0 && fds[2].revents && transport_->fd() == mqtt)
            transport_->on_ready(fds[2].revents);
        const int64_t t = mono_now_ms();
        if (t >= next_commit_) {
            commit();
            // Counted from now and not from the missed due time, so a long stall is followed by
            // one commit, not by a burst that catches up. The clock check and the status do the
            // same.
            next_commit_ = t + static_cast<int64_t>(settings_.commit_interval * 1000);
        }
        if (t >= next_clock_) {
            check_clock();
            next_clock_ = t + 10000;
        }
        if (t >= next_status_) {
            transport_->publish_status(status());
            next_status_ = t + static_cast<int64_t>(settings_.status_interval * 1000);
        }
        transport_->tick();
        // service() does not look at revents. Clients in a flush are not polled at all, so it has
        // to run by time too, or they would never be answered.
        if (fds.size() > first_control || control_.timeout_ms(t) >= 0)
            control_.service(t);
        if (watchdog && t >= next_keepalive) {
            svc::notify_watchdog();
            // The watchdog's period is in microseconds: dividing by 1000 gives milliseconds and by
            // 3 a third of the period, so 30,000,000 gives a keepalive every 10,000 ms. A period
            // of 0 means there is no watchdog.
            next_keepalive = t + static_cast<int64_t>(watchdog / 3000);
        }
    }
    svc::notify_stopping();
    // The sources go before the last take_samples(), so what they posted up to their end is still
    // recorded and nothing arrives after it.
    gps_.reset();
    platform_.reset();
    bus_.reset();
    take_samples();
    // The last commit: what the sources gave is on flash before the exit.
    commit();
    // A stop is most often the box's shutdown, after which the next start
    // may be hours away: while the broker answers, what the last commit
    // added goes now (morad's hook has sent what came before it).
    transport_->send_last(std::chrono::seconds(2));
    transport_->close(status());
    control_.close();
    svc::log(LOG_INFO, "stopped; %lld records kept for the next start",
             static_cast<long long>(store_.stats().records));
    return 0;
}

// The client side of --status and --flush.
int ask_daemon(const std::string& config, bool given, const nlohmann::json& request, int timeout_s) {
    Settings s;
    std::string error;
    if (!read_settings(config, !given, s, error)) {
        std::fprintf(stderr, "uplinkd: %s\n", error.c_str());
        return 1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused as well, because the copy below includes the
    // terminating null.
    if (s.socket.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "uplinkd: socket path too long\n");
        return 1;
    }
    std::memcpy(addr.sun_path, s.socket.c_str(), s.socket.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "uplinkd: no uplinkd at %s: %s\n", s.socket.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string line = request.dump() + "\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "uplinkd: sending to %s: %s\n", s.socket.c_str(), std::strerror(errno));
        return 1;
    }
    std::string reply;
    char chunk[4096];
    pollfd p{fd, POLLIN, 0};
    // Reads until a whole line is there, the daemon closes, or 1 MiB came without a newline.
    // timeout_s applies to each wait, not to the whole exchange.
    while (reply.find('\n') == std::string::npos && reply.size() < 1 << 20 && poll(&p, 1, timeout_s * 1000) > 0) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // An empty or cut-off reply parses to a discarded value instead of throwing, and ends up as
    // "no answer".
    const auto j = nlohmann::json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
    if (!j.is_object()) {
        std::fprintf(stderr, "uplinkd: no answer from %s\n", s.socket.c_str());
        return 1;
    }
    std::printf("%s\n", j.dump(2).c_str());
    if (j.contains("error"))
        return 1;
    // A status answer has no "flushed" and counts as success; a flush gives 0 only when the daemon
    // said everything was sent.
    return j.value("flushed", true) ? 0 : 1;
}

}  // namespace
}  // namespace uplinkd

int main(int argc, char** argv) {
    using namespace uplinkd;
    std::string config = kDefaultConfig;
    bool given = false, check = false, status = false;
    // Negative means that no flush was asked for; 0 is a valid request, to commit and report at
    // once.
    double flush = -1;
    Overrides o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the option's value from the next argument and moves i past it, so the loop does
        // not read it as an option. Ends the program with 2 when there is none.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "uplinkd: %s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--config") {
            config = value("a file");
            given = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--status") {
            status = true;
        } else if (a == "--flush") {
            char* end = nullptr;
            const char* v = value("seconds");
            flush = std::strtod(v, &end);
            // strtod() stops at the first character it cannot use, so "10s" leaves *end at the 's'
            // and is refused. 3600 is also the longest time the daemon grants a flush.
            if (*end || flush < 0 || flush > 3600) {
                std::fprintf(stderr, "uplinkd: --flush takes seconds, 0 to 3600\n");
                return 2;
            }
        } else if (a == "--broker") {
            Broker b;
            if (!parse_broker(value("HOST:PORT"), b)) {
                std::fprintf(stderr, "uplinkd: --broker takes HOST:PORT\n");
                return 2;
            }
            o.brokers.push_back(b);
        } else if (a == "--store") {
            o.store = value("a folder");
        } else if (a == "--box") {
            o.box = value("an identity");
        } else {
            std::fprintf(stderr, "uplinkd: unknown argument %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    // When several are given, --status goes before --flush and --flush before --check.
    if (status)
        return ask_daemon(config, given, {{"op", "status"}}, 10);
    // The client waits at least 9 s beyond the daemon's own deadline, so the daemon's verdict
    // arrives first: 2.5 s asked gives a wait of 12.
    if (flush >= 0)
        return ask_daemon(config, given, {{"op", "flush"}, {"within", flush}}, static_cast<int>(flush) + 10);
    if (check) {
        Settings s;
        std::string error;
        if (!read_settings(config, !given, s, error)) {
            std::fprintf(stderr, "uplinkd: %s\n", error.c_str());
            return 1;
        }
        // BusSource's constructor needs an inbox. start() is not called here; load() alone shows
        // whether the bus settings hold.
        Inbox none;
        BusSource bus(s.bus_settings, none);
        if (s.bus && !bus.load(error)) {
            std::fprintf(stderr, "uplinkd: %s: %s\n", config.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    return Daemon(config, given, std::move(o)).run();
}
