// SPDX-License-Identifier: MIT
// moractl monitor: one line per power-off notice and per g-sensor alarm
// sample, as they arrive, until SIGINT or SIGTERM; on standard error, when
// the line to the controller is lost and when it is back.
//
// The notices come as bytes from moracli::Notices (mora_notices.h), whose
// watcher threads keep the library's event mutexes free; the main thread
// calls the library and prints.
#include "moractl.h"
#include "mora_notices.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace moractl {
namespace {

using moracli::kAlarmSample;
using moracli::kIgnitionOff;
using moracli::kLowVoltage;
constexpr char kStop = 'q';

struct SignalWait {
    sigset_t set;
    moracli::Notices* notices;
};

void* wait_signal(void* arg) {
    auto* s = static_cast<SignalWait*>(arg);
    int sig;
    sigwait(&s->set, &sig);
    s->notices->post(kStop);
    return nullptr;
}

void print_event(moracli::Context& ctx, const char* event, const mora_gsensor_value_t* v) {
    print_notice(ctx, moracli::timestamp_now(), event, v);
}

// Prints every queued alarm sample, oldest first.
void drain_samples(moracli::Context& ctx) {
    mora_gsensor_value_t v;
    int rc;
    while ((rc = mora_gsensor_get_alarm_data(&v)) == MORA_OK)
        print_event(ctx, "gsensor_alarm", &v);
    if (rc != MORA_ERR_NO_ALARM_DATA)
        ctx.call("mora_gsensor_get_alarm_data", rc, "reading an alarm sample");
}

// Installs the three events and switches the g-sensor alarm notices on;
// failures are reported when `report`.
bool listen(moracli::Context& ctx, moracli::Notices* notices, bool report) {
    const char* failed = nullptr;
    if (const int rc = notices->install(&failed))
        return report && ctx.call(failed, rc, "installing an event");
    const int rc = mora_gsensor_set_arlarm(1);
    return rc == MORA_OK || (report && ctx.call("mora_gsensor_set_arlarm", rc, "switching the g-sensor alarm notices on"));
}

// How often the controller is asked whether it answers. Notices come
// unasked, so without a question a lost line would look like a quiet one.
constexpr auto kProbeEvery = std::chrono::seconds(1);

struct LineState {
    bool lost = false;
    bool closed = false;  // the session is to be opened anew
};

// Asks the controller a question; says on standard error when it stops
// answering (the controller reboots, or its device went) and when it
// answers again. While the line stays lost the session is opened anew at
// each question, since a device that went and came back is a new one.
void probe(moracli::Context& ctx, moracli::Notices* notices, LineState* line) {
    bool answers;
    int rc = MORA_ERR_TIMEOUT;
    if (line->closed) {
        answers = ctx.reopen() && listen(ctx, notices, false);
        line->closed = !answers;
    } else {
        char on = 0;
        rc = mora_pm_get_ignition_status(&on);
        answers = rc != MORA_ERR_TIMEOUT;
    }
    if (!answers && !line->lost) {
        std::fprintf(ctx.err_file(),
                     "moractl monitor: %s the line to the controller is lost (mora_pm_get_ignition_status "
                     "answered %s); notices may be missed until it is back\n",
                     moracli::timestamp_now().c_str(), moracli::status_name(rc).c_str());
        line->lost = true;
    } else if (answers && line->lost) {
        std::fprintf(ctx.err_file(), "moractl monitor: %s the line to the controller is back\n",
                     moracli::timestamp_now().c_str());
        line->lost = false;
    }
    std::fflush(ctx.err_file());
    if (line->lost && !ctx.served)
        line->closed = true;
}

// The loop over the pipe, asking the controller between notices; answers
// when a stop signal arrived or the pipe failed, true if the line is then
// lost.
bool serve(moracli::Context& ctx, moracli::Notices* notices) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_probe = Clock::now() + kProbeEvery;
    LineState line;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_probe - Clock::now()).count();
        pollfd p{notices->fd(), POLLIN, 0};
        const int ready = poll(&p, 1, int(std::max<long long>(0, wait)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            probe(ctx, notices, &line);
            next_probe = Clock::now() + kProbeEvery;
            continue;
        }
        if (ready < 0)
            return line.lost;
        const char tag = notices->take();
        if (tag == 0)
            continue;
        if (tag == kStop)
            return line.lost;
        if (tag == kIgnitionOff)
            print_event(ctx, "ignition_poweroff", nullptr);
        else if (tag == kLowVoltage)
            print_event(ctx, "lvp_poweroff", nullptr);
        else
            drain_samples(ctx);
    }
}

}  // namespace

void print_notice(moracli::Context& ctx, const std::string& stamp, const std::string& event,
                  const mora_gsensor_value_t* v) {
    if (ctx.json()) {
        ctx.out.text("time", stamp);
        ctx.out.text("event", event);
        if (v) {
            ctx.out.number("x", v->x);
            ctx.out.number("y", v->y);
            ctx.out.number("z", v->z);
        }
        ctx.out.print(true);
    } else if (v) {
        std::fprintf(ctx.out_file(), "%s %s x=%d y=%d z=%d\n", stamp.c_str(), event.c_str(), v->x, v->y, v->z);
    } else {
        std::fprintf(ctx.out_file(), "%s %s\n", stamp.c_str(), event.c_str());
    }
    std::fflush(ctx.out_file());
}

int cmd_monitor(moracli::Context& ctx) {
    if (ctx.count() != 0)
        return ctx.usage_error("no arguments expected");
    moracli::Notices notices;
    if (notices.fd() < 0) {
        std::perror("moractl monitor: pipe");
        return moracli::kExitFailed;
    }
    // Block the stop signals before any thread exists, the library's link
    // thread included, so that only the signal thread takes them.
    SignalWait signals{{}, &notices};
    sigemptyset(&signals.set);
    sigaddset(&signals.set, SIGINT);
    sigaddset(&signals.set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals.set, nullptr);
    pthread_t signal_thread;
    pthread_create(&signal_thread, nullptr, wait_signal, &signals);

    const bool capture = ctx.open() && listen(ctx, &notices, true);
    if (capture) {
        std::fprintf(stderr, "moractl monitor: waiting for notices (Ctrl-C to stop)\n");
        // A lost line has no notices to switch off.
        if (!serve(ctx, &notices))
            ctx.call("mora_gsensor_set_arlarm", mora_gsensor_set_arlarm(0),
                     "switching the g-sensor alarm notices off");
    }
    // The session goes before the handles it signals.
    ctx.close();
    notices.stop();

    // Release the signal thread if no signal came.
    pthread_kill(signal_thread, SIGTERM);
    pthread_join(signal_thread, nullptr);
    return capture ? moracli::kExitOk : moracli::kExitFailed;
}

}  // namespace moractl
