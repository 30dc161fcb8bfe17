// SPDX-License-Identifier: MIT
// The controller's notices as bytes on a descriptor, for a program's poll
// loop (moractl monitor, morad): 'i' ignition power-off, 'l' low-voltage
// power-off, 'g' g-sensor alarm samples queued.
//
// The library signals an event by broadcasting its condition variable
// under its mutex, without a flag saying which event fired, from its link
// thread and while holding its own event lock, which the sample reader
// takes too: nothing of the library may be called with an event mutex
// held. So each event has a handle of its own and a watcher thread that
// holds the handle's mutex except inside its wait: a broadcast always finds
// the watcher waiting (the library waits for the mutex until it does), no
// notice is lost, and the watcher passes the event on as one byte. The
// watchers run side by side, so notices of different kinds that arrive
// within the same few milliseconds may come out in either order; samples
// keep their order, since they come from the library's queue.
#ifndef TOOLS_MORA_NOTICES_H
#define TOOLS_MORA_NOTICES_H

#include <pthread.h>
#include <semaphore.h>

#include "os_event_handle.h"

namespace moracli {

constexpr char kIgnitionOff = 'i';
constexpr char kLowVoltage = 'l';
constexpr char kAlarmSample = 'g';

class Notices {
public:
    Notices();
    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // Starts the watchers (the first time) and installs the handles in the
    // open session, again after the session was opened anew; the library's
    // status of the first installation that failed, or 0, with the name of
    // the function that failed in *failed.
    int install(const char** failed = nullptr);
    // Readable when notices came.
    int fd() const { return pipe_[0]; }
    // The next notice byte, 0 when none is waiting.
    char take();
    // Puts a byte of the caller's own on the descriptor (for instance a
    // stop request from a signal thread).
    void post(char tag);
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
        sem_t* ready = nullptr;  // posted once the watcher waits, during start()
        pthread_t thread{};
    };
    static void* watch(void* arg);
    void start();

    int pipe_[2] = {-1, -1};
    bool started_ = false;
    Watcher watchers_[3];
};

}  // namespace moracli

#endif
