// SPDX-License-Identifier: MIT
// morad: the platform service. It holds the system controller's one
// session and keeps the box's standing duties (orderly shutdown on the
// power-off notices, the controller's watchdog, the clocks, the wake alarm,
// its settings again after a controller reboot), and shares the controller
// with moractl and other programs over its socket (protocol.h).
//
// One main loop polls the signals, the notices and the listening socket,
// and runs the timed duties; each connection has a thread of its own.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "clock.h"
#include "health.h"
#include "log.h"
#include "mora.h"
#include "moracli.h"
#include "mora_open_failure.h"
#include "mora_notices.h"
#include "notify.h"
#include "protocol.h"
#include "served.h"
#include "settings.h"
#include "shutdown.h"
#include "signals.h"
#include "wakeup.h"
#include "watchdog.h"

namespace morad {
namespace {

using Time = std::chrono::steady_clock::time_point;
using std::chrono::steady_clock;

// How often a lost controller is asked whether it answers again.
constexpr auto kProbe = std::chrono::seconds(1);

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: morad [--config FILE] [--check]\n"
                 "\n"
                 "The platform service: holds the system controller's session, shuts the box\n"
                 "down in order on the ignition and low-voltage power-off notices (hooks in\n"
                 "morad.d, then the shutdown command), keeps the controller's watchdog fed,\n"
                 "keeps the system clock and the controller's clock in step, sets the wake\n"
                 "alarm before a shutdown, and serves moractl and other clients on its socket\n"
                 "(JSON lines; see morad(8)).\n"
                 "\n"
                 "  --config FILE   configuration (default %s; when that file is\n"
                 "                  missing, the built-in defaults, which run no shutdown\n"
                 "                  command and leave the clocks alone)\n"
                 "  --check         read the configuration, report a mistake and exit\n"
                 "  -h, --help      this text\n"
                 "\n"
                 "Prints \"socket PATH\" once it serves. SIGTERM or SIGINT stop it cleanly,\n"
                 "SIGHUP reloads the configuration. Exit status: 0 stopped, 1 could not start\n"
                 "(the configuration, the controller or the socket), 2 bad command line.\n",
                 kDefaultConfig);
}

steady_clock::duration after(double seconds) {
    return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
}

class Daemon {
public:
    Daemon(std::string config, bool given) : config_(std::move(config)), given_(given) {}
    ~Daemon() {
        server_.stop();  // no thread is left to report a loss
        if (loss_fd_ >= 0)
            ::close(loss_fd_);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    int run();

private:
    bool load(Settings* into);
    void apply_all();
    void restore();
    void reload();
    void on_notice(char tag);
    void timed_duties();
    void probe();
    void follow_health();
    void publish_status();
    nlohmann::json status();
    void watching(bool on);
    int poll_timeout() const;

    std::string config_;
    bool given_;
    Settings settings_;
    Health health_;
    Watchdog watchdog_{health_};
    Clock clock_{health_};
    Shutdown shutdown_{health_};
    moracli::Notices notices_;
    Server server_;
    bool wake_set_ = false;
    bool stop_ = false;
    Time next_trigger_ = Time::max();
    Time next_keepalive_ = Time::max();
    Time next_rtc_ = Time::max();
    Time next_probe_ = Time::max();  // while the controller is lost
    int loss_fd_ = -1;  // wakes the main loop when a connection's thread saw a loss
    uint64_t keepalive_usec_ = 0;
    std::mutex status_lock_;
    nlohmann::json status_;
};

bool Daemon::load(Settings* into) {
    std::string error;
    if (read_settings(config_, !given_, into, error))
        return true;
    svc::log(LOG_ERR, "%s", error.c_str());
    return false;
}

// Everything morad sets on the controller, at start and again after the
// controller has restarted with its saved settings.
void Daemon::apply_all() {
    keep_delays(settings_, health_);
    if (settings_.watchdog) {
        watchdog_.arm(settings_);
        next_trigger_ = steady_clock::now() + after(settings_.trigger_interval());
    } else {
        watchdog_.disarm(false);
        next_trigger_ = Time::max();
    }
    if (wake_set_)
        set_wake_alarm(settings_, health_);
}

void Daemon::reload() {
    svc::notify_reloading();
    Settings fresh;
    if (load(&fresh)) {
        if (fresh.socket != settings_.socket || fresh.group != settings_.group ||
            fresh.admin_group != settings_.admin_group)
            svc::log(LOG_NOTICE, "the [socket] path and groups take effect when morad restarts");
        fresh.socket = settings_.socket;
        fresh.group = settings_.group;
        fresh.admin_group = settings_.admin_group;
        settings_ = fresh;
        server_.set_limits(settings_.limits);
        svc::log(LOG_INFO, "configuration reloaded");
        apply_all();
        next_rtc_ = settings_.rtc_interval > 0 ? steady_clock::now() + after(settings_.rtc_interval) : Time::max();
    } else {
        svc::log(LOG_ERR, "configuration not reloaded: the one before stays");
    }
    svc::notify_ready();
}

void Daemon::on_notice(char tag) {
    const std::string stamp = moracli::timestamp_now();
    if (tag == moracli::kIgnitionOff || tag == moracli::kLowVoltage) {
        const bool ignition = tag == moracli::kIgnitionOff;
        server_.publish({{"time", stamp}, {"event", ignition ? "ignition_poweroff" : "lvp_poweroff"}});
        shutdown_.begin(ignition ? "ignition-off" : "low-voltage", settings_);
        return;
    }
    mora_gsensor_value_t v;
    int rc;
    while ((rc = mora_gsensor_get_alarm_data(&v)) == MORA_OK)
        server_.publish({{"time", stamp}, {"event", "gsensor_alarm"}, {"x", v.x}, {"y", v.y}, {"z", v.z}});
    if (rc != MORA_ERR_NO_ALARM_DATA)
        health_.check(rc, "reading an alarm sample");
}

// The controller reports an alarm only while its g-sensor measures, and
// the sensor starts switched off: it goes on with the first monitor and
// stays on after the last (moractl may read it meanwhile). A board
// without one still gets its power-off notices.
void Daemon::watching(bool on) {
    if (on) {
        const int rc = mora_gsensor_enable();
        if (rc == MORA_ERR_GSENSOR_ABSENT)
            svc::log(LOG_NOTICE, "the board has no g-sensor: the monitors get no alarm samples");
        else if (!health_.check(rc, "switching the g-sensor on") && health_.lost())
            return;  // the probe takes over; no second wait for an answer
    }
    if (health_.check(mora_gsensor_set_arlarm(on ? 1 : 0),
                      on ? "switching the alarm notices on" : "switching the alarm notices off"))
        svc::log(LOG_INFO, "g-sensor alarm notices %s for the monitors", on ? "on" : "off");
}

// The duties that come due by time. A shutdown in progress moves on
// whether or not the controller answers.
void Daemon::timed_duties() {
    const Time now = steady_clock::now();
    if (now >= next_keepalive_) {
        svc::notify_watchdog();
        next_keepalive_ = now + std::chrono::microseconds(std::max<uint64_t>(keepalive_usec_ / 3, 1000));
    }
    if (now >= shutdown_.next_step())
        shutdown_.step(settings_);
    if (health_.lost()) {
        if (now >= next_probe_)
            probe();
        return;
    }
    if (now >= next_trigger_) {
        next_trigger_ = now + after(settings_.trigger_interval());
        if (!watchdog_.trigger() && !health_.lost())
            restore();
    }
    if (now >= next_rtc_) {
        next_rtc_ = now + after(settings_.rtc_interval);
        clock_.keep(settings_, "periodic");
    }
}

// The probing starts a second after the loss was seen, by whatever saw it,
// and ends once the controller answers.
void Daemon::follow_health() {
    if (!health_.lost())
        next_probe_ = Time::max();
    else if (next_probe_ == Time::max())
        next_probe_ = steady_clock::now() + kProbe;
}

// Asks a lost controller whether it answers again; once it does, what
// morad sets is applied again (a restarted controller has its saved
// settings instead).
void Daemon::probe() {
    next_probe_ = steady_clock::now() + kProbe;
    char on = 0;
    if (mora_pm_get_ignition_status(&on) != MORA_OK)
        return;
    health_.take_lost();
    svc::log(LOG_NOTICE, "the controller answers again: applying the settings again");
    restore();
}

// A controller that restarted has its saved settings and its g-sensor and
// alarm notices off: morad's settings again, and the monitors' state.
void Daemon::restore() {
    apply_all();
    if (!health_.lost())
        server_.renew_watching();
}

int Daemon::poll_timeout() const {
    // While the controller is lost only the probe talks to it: the trigger
    // and the clock wait (their times may lie in the past meanwhile).
    Time next = std::min({next_keepalive_, shutdown_.next_step(), server_.resumes()});
    next = health_.lost() ? std::min(next, next_probe_) : std::min({next, next_trigger_, next_rtc_});
    if (next == Time::max())
        return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - steady_clock::now()).count() + 1;
    return int(std::max<long long>(0, std::min<long long>(ms, 3600 * 1000)));
}

nlohmann::json Daemon::status() {
    std::lock_guard<std::mutex> hold(status_lock_);
    return status_;
}

void Daemon::publish_status() {
    nlohmann::json s = {
        {"shutdown", shutdown_.state()},
        {"reason", shutdown_.reason()},
        {"controller", health_.lost() ? "lost" : "answering"},
        {"watchdog", {{"armed", watchdog_.armed()}, {"period", watchdog_.period()}}},
        {"config", config_},
    };
    std::lock_guard<std::mutex> hold(status_lock_);
    status_ = std::move(s);
}

int Daemon::run() {
    if (!load(&settings_))
        return 1;
    if (!given_)
        svc::log(LOG_INFO, "configuration %s", config_.c_str());
    // Before any thread starts, so that every thread has them blocked.
    svc::SignalFd signals({SIGTERM, SIGINT, SIGHUP, SIGCHLD});
    ::signal(SIGPIPE, SIG_IGN);
    loss_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loss_fd_ < 0) {
        svc::log(LOG_ERR, "eventfd: %m");
        return 1;
    }
    health_.on_lost = [this] {
        const uint64_t one = 1;
        (void)!::write(loss_fd_, &one, sizeof one);
    };
    int rc = mora_init();
    if (rc != MORA_OK) {
        // Closed before the cause is looked for (moracli::open_failure_reason).
        mora_deinit();
        const std::string reason = moracli::open_failure_reason(rc);
        svc::log(LOG_ERR, "opening the system controller failed: mora_init answered %s%s%s",
                 moracli::status_name(rc).c_str(), reason.empty() ? "" : ": ", reason.c_str());
        return 1;
    }
    rc = notices_.install();
    if (rc != MORA_OK) {
        svc::log(LOG_ERR, "installing the notice events failed: %s", moracli::status_name(rc).c_str());
        mora_deinit();
        return 1;
    }
    clock_.start(settings_);
    apply_all();
    next_rtc_ = settings_.rtc_interval > 0 ? steady_clock::now() + after(settings_.rtc_interval) : Time::max();
    keepalive_usec_ = svc::watchdog_usec();
    if (keepalive_usec_ > 0)
        next_keepalive_ = steady_clock::now();
    shutdown_.before_command = [this] {
        clock_.keep(settings_, "before shutdown");
        wake_set_ = set_wake_alarm(settings_, health_);
    };

    server_.status = [this] { return status(); };
    server_.watching = [this](bool on) { watching(on); };
    server_.run = run_moractl;
    std::string error;
    if (!server_.listen(settings_, error)) {
        svc::log(LOG_ERR, "%s", error.c_str());
        watchdog_.disarm(settings_.leave_armed);
        mora_deinit();
        return 1;
    }
    publish_status();
    std::printf("socket %s\n", server_.path().c_str());
    std::fflush(stdout);
    svc::log(LOG_INFO, "serving on %s", server_.path().c_str());
    svc::notify_ready("serving");

    while (!stop_) {
        follow_health();
        pollfd fds[4] = {{signals.fd(), POLLIN, 0},
                         {notices_.fd(), POLLIN, 0},
                         {server_.fd(), POLLIN, 0},
                         {loss_fd_, POLLIN, 0}};
        int n = ::poll(fds, 4, poll_timeout());
        if (n < 0 && errno != EINTR) {
            svc::log(LOG_ERR, "poll: %m");
            break;
        }
        if (fds[0].revents)
            while (int s = signals.take()) {
                if (s == SIGHUP)
                    reload();
                else if (s == SIGTERM || s == SIGINT)
                    stop_ = true;
                else if (s == SIGCHLD)
                    shutdown_.step(settings_);
            }
        if (fds[1].revents)
            while (char tag = notices_.take())
                on_notice(tag);
        if (fds[2].revents)
            server_.accept_clients();
        if (fds[3].revents) {
            uint64_t count;
            (void)!::read(loss_fd_, &count, sizeof count);
        }
        timed_duties();
        publish_status();
    }

    svc::notify_stopping();
    svc::log(LOG_INFO, "stopping");
    shutdown_.abandon();
    server_.stop();
    clock_.keep(settings_, "at stop");
    watchdog_.disarm(settings_.leave_armed);
    mora_deinit();
    notices_.stop();
    return 0;
}

}  // namespace
}  // namespace morad

int main(int argc, char** argv) {
    std::string config = morad::kDefaultConfig;
    bool given = false, check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            morad::usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            config = argv[++i];
            given = true;
            continue;
        }
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
            continue;
        }
        std::fprintf(stderr, "morad: unknown option '%s' (see --help)\n", argv[i]);
        return 2;
    }
    if (check) {
        morad::Settings settings;
        std::string error;
        if (!morad::read_settings(config, !given, &settings, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    morad::Daemon daemon(config, given);
    return daemon.run();
}
