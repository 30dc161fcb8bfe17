// SPDX-License-Identifier: MIT
// moractl monitor: one line per power-off notice and per g-sensor alarm
// sample, as they arrive, until SIGINT or SIGTERM; on standard error, when
// the line to the controller is lost and when it is back.
//
// The library signals an event by broadcasting its condition variable under
// its mutex, without a flag saying which event fired, and it signals while
// holding its own event lock, which the sample reader takes too: nothing of
// the library may be called with an event mutex held. So each of the three
// events has its own handle and a watcher thread that holds that handle's
// mutex at all times except inside its wait. A broadcast therefore always
// finds the watcher waiting (the library waits for the mutex until it
// does), no notice is lost, and the watcher passes the event on as one byte
// through a pipe to the main thread, which calls the library and prints.
// The watchers run side by side, so notices of different kinds that arrive
// within the same few milliseconds may be printed in either order; samples
// keep their order, since they come from the library's queue.
#include "moractl.h"

#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace moractl {
namespace {

constexpr char kIgnitionOff = 'i';
constexpr char kLowVoltage = 'l';
constexpr char kAlarmSample = 'g';
constexpr char kStop = 'q';

void put(int fd, char tag) {
    while (write(fd, &tag, 1) < 0 && errno == EINTR) {
    }
}

struct Watcher {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    OSEventHandle handle{&cond, &mutex};
    char tag = 0;
    int fd = -1;
    bool stop = false;  // guarded by mutex
    sem_t* ready = nullptr;
    pthread_t thread{};

    ~Watcher() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
};

void* watch(void* arg) {
    auto* w = static_cast<Watcher*>(arg);
    pthread_mutex_lock(&w->mutex);
    sem_post(w->ready);
    while (!w->stop) {
        pthread_cond_wait(&w->cond, &w->mutex);
        if (!w->stop)
            put(w->fd, w->tag);
    }
    pthread_mutex_unlock(&w->mutex);
    return nullptr;
}

void stop_watcher(Watcher& w) {
    pthread_mutex_lock(&w.mutex);
    w.stop = true;
    pthread_cond_broadcast(&w.cond);
    pthread_mutex_unlock(&w.mutex);
    pthread_join(w.thread, nullptr);
}

struct SignalWait {
    sigset_t set;
    int fd;
};

void* wait_signal(void* arg) {
    auto* s = static_cast<SignalWait*>(arg);
    int sig;
    sigwait(&s->set, &sig);
    put(s->fd, kStop);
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

struct Registration {
    const char* function;
    int (*install)(void*);
    char tag;
};

const Registration kEvents[] = {
    {"mora_pm_set_ignition_poweroff_event", mora_pm_set_ignition_poweroff_event, kIgnitionOff},
    {"mora_pm_set_lvp_poweroff_event", mora_pm_set_lvp_poweroff_event, kLowVoltage},
    {"mora_gsensor_set_alarm_event", mora_gsensor_set_alarm_event, kAlarmSample},
};
constexpr int kEventCount = sizeof kEvents / sizeof kEvents[0];

// Installs the three events and switches the g-sensor alarm notices on;
// failures are reported when `report`.
bool listen(moracli::Context& ctx, Watcher* watchers, bool report) {
    for (int i = 0; i < kEventCount; ++i) {
        const int rc = kEvents[i].install(&watchers[i].handle);
        if (rc != MORA_OK)
            return report && ctx.call(kEvents[i].function, rc, "installing an event");
    }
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
void probe(moracli::Context& ctx, Watcher* watchers, LineState* line) {
    bool answers;
    int rc = MORA_ERR_TIMEOUT;
    if (line->closed) {
        answers = ctx.reopen() && listen(ctx, watchers, false);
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
bool serve(moracli::Context& ctx, int fd, Watcher* watchers) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_probe = Clock::now() + kProbeEvery;
    LineState line;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_probe - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::max<long long>(0, wait)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            probe(ctx, watchers, &line);
            next_probe = Clock::now() + kProbeEvery;
            continue;
        }
        char tag;
        ssize_t n = ready < 0 ? -1 : read(fd, &tag, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || tag == kStop)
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
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        std::perror("moractl monitor: pipe");
        return moracli::kExitFailed;
    }
    // Block the stop signals before any thread exists, the library's link
    // thread included, so that only the signal thread takes them.
    SignalWait signals{{}, pipe_fds[1]};
    sigemptyset(&signals.set);
    sigaddset(&signals.set, SIGINT);
    sigaddset(&signals.set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals.set, nullptr);
    pthread_t signal_thread;
    pthread_create(&signal_thread, nullptr, wait_signal, &signals);

    sem_t ready;
    sem_init(&ready, 0, 0);
    Watcher watchers[kEventCount];
    for (int i = 0; i < kEventCount; ++i) {
        watchers[i].tag = kEvents[i].tag;
        watchers[i].fd = pipe_fds[1];
        watchers[i].ready = &ready;
        pthread_create(&watchers[i].thread, nullptr, watch, &watchers[i]);
    }
    for (int i = 0; i < kEventCount; ++i)
        while (sem_wait(&ready) != 0 && errno == EINTR) {
        }

    const bool capture = ctx.open() && listen(ctx, watchers, true);
    if (capture) {
        std::fprintf(stderr, "moractl monitor: waiting for notices (Ctrl-C to stop)\n");
        // A lost line has no notices to switch off.
        if (!serve(ctx, pipe_fds[0], watchers))
            ctx.call("mora_gsensor_set_arlarm", mora_gsensor_set_arlarm(0),
                     "switching the g-sensor alarm notices off");
    }
    // The session goes before the handles it signals.
    ctx.close();
    for (Watcher& w : watchers)
        stop_watcher(w);
    sem_destroy(&ready);

    // Release the signal thread if no signal came.
    pthread_kill(signal_thread, SIGTERM);
    pthread_join(signal_thread, nullptr);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return capture ? moracli::kExitOk : moracli::kExitFailed;
}

}  // namespace moractl
