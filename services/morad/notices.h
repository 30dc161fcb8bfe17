// SPDX-License-Identifier: MIT
// The controller's notices as bytes on a descriptor for morad's main loop:
// 'i' ignition power-off, 'l' low-voltage power-off, 'g' g-sensor alarm
// samples queued.
//
// The library signals an event by broadcasting its condition variable
// under its mutex, from its link thread and while holding its own event
// lock. So each event has a handle of its own and a watcher thread that
// holds the handle's mutex except inside its wait: a broadcast always finds
// the watcher waiting, no notice is lost, and nothing of the library is
// called with an event mutex held.
#ifndef MORAD_NOTICES_H
#define MORAD_NOTICES_H

#include <pthread.h>

#include "os_event_handle.h"

namespace morad {

constexpr char kIgnitionOff = 'i';
constexpr char kLowVoltage = 'l';
constexpr char kAlarmSample = 'g';

class Notices {
public:
    Notices();
    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // Starts the watchers and installs the handles in the open session;
    // the library's status of the first installation that failed, or 0.
    int install();
    // Readable when notices came.
    int fd() const { return pipe_[0]; }
    // The next notice byte, 0 when none is waiting.
    char take();
    // Stops the watchers; call after the session is closed.
    void stop();

private:
    struct Watcher {
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
        OSEventHandle handle{&cond, &mutex};
        char tag = 0;
        int fd = -1;
        bool stop = false;  // guarded by mutex
        bool started = false;
        pthread_t thread{};
    };
    static void* watch(void* arg);

    int pipe_[2] = {-1, -1};
    Watcher watchers_[3];
};

}  // namespace morad

#endif
