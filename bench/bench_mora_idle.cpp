// SPDX-License-Identifier: MIT
// Idle cost of the platform-control library: an open session on the
// simulated system controller with no calls; the same session while the
// program waits on its three events (ignition and low-voltage power-off, the
// g-sensor alarm), each in a thread of its own; and the session after the
// controller's line has gone away. The library's CPU share in each.
//
// Usage: bench_mora_idle [seconds]   (default 10 for each of the first two
// phases; the line-gone phase takes a third of it).
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "meter.h"
#include "mora.h"
#include "mora_bench.h"
#include "report.h"

namespace {

// A thread waiting on an event handle until told to stop, as a program
// waiting for a power-off notice does.
class Waiter {
public:
    explicit Waiter(int (*set_event)(void*)) : registered(set_event(&handle) == MORA_OK) {
        thread = std::thread([this] {
            pthread_mutex_lock(&mutex);
            while (!stop)
                pthread_cond_wait(&cond, &mutex);
            pthread_mutex_unlock(&mutex);
        });
    }
    ~Waiter() {
        pthread_mutex_lock(&mutex);
        stop = true;
        pthread_cond_broadcast(&cond);
        pthread_mutex_unlock(&mutex);
        thread.join();
    }
    bool registered;

private:
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    OSEventHandle handle{&cond, &mutex};
    bool stop = false;
    std::thread thread;
};

double idle_share(double seconds) {
    meter::Window w;
    usleep(useconds_t(seconds * 1e6));
    return w.core_share();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    mora_bench::Session session;
    if (!session.ok())
        return 2;

    const double idle = idle_share(seconds);
    printf("idle session: %.1f s, %.3f%% of one core\n", seconds, idle * 100);

    double waiting;
    bool registered = true;
    {
        std::vector<std::unique_ptr<Waiter>> waiters;
        for (auto set : {mora_pm_set_ignition_poweroff_event, mora_pm_set_lvp_poweroff_event,
                         mora_gsensor_set_alarm_event}) {
            waiters.push_back(std::make_unique<Waiter>(set));
            registered &= waiters.back()->registered;
        }
        waiting = idle_share(seconds);
        waiters.clear();
    }
    printf("waiting on the three events: %.1f s, %.3f%% of one core%s\n", seconds, waiting * 100,
           registered ? "" : " (an event was not registered)");

    session.kill_controller();
    const double gone = idle_share(seconds / 3);
    printf("line gone: %.1f s, %.3f%% of one core\n", seconds / 3, gone * 100);

    bool met = report("11 mora idle session", format("%.3f%% of one core", idle * 100), "< 0.2% of one core",
                      idle < 0.002);
    met &= report("11 mora idle, waiting on the three events",
                  format("%.3f%% of one core%s", waiting * 100, registered ? "" : " (not registered)"),
                  "< 0.2% of one core", registered && waiting < 0.002);
    met &= report("11 mora idle, line gone", format("%.3f%% of one core", gone * 100), "< 1% of one core",
                  gone < 0.01);
    return met ? 0 : 1;
}
