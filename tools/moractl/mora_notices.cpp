// SPDX-License-Identifier: MIT
#include "mora_notices.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>

#include "mora.h"

namespace moracli {

namespace {

// Turns events signalled through condition variables into bytes in a pipe: one watcher thread for
// each event waits on its handle and writes the event's tag, and take reads the tags back. Install
// starts the watchers before it hands any handle to the library; stop joins them before the pipe
// is closed.
struct Registration {
    const char* function;
    int (*install)(void*);
    char tag;
};

// The index pairs each entry with the watcher of the same index.
const Registration kEvents[3] = {
    {"mora_pm_set_ignition_poweroff_event", mora_pm_set_ignition_poweroff_event, kIgnitionOff},
    {"mora_pm_set_lvp_poweroff_event", mora_pm_set_lvp_poweroff_event, kLowVoltage},
    {"mora_gsensor_set_alarm_event", mora_gsensor_set_alarm_event, kAlarmSample},
};

void put(int fd, char tag) {
    while (::write(fd, &tag, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

Notices::Notices() {
    // Only the read end is non-blocking: take returns at once, while a write to a full pipe waits
    // instead of losing the byte.
    if (::pipe2(pipe_, O_CLOEXEC) == 0)
        ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
}

Notices::~Notices() {
    stop();
    for (int fd : pipe_)
        if (fd >= 0)
            ::close(fd);
}

void* Notices::watch(void* arg) {
    auto* w = static_cast<Watcher*>(arg);
    // Taken before the post, so whoever locks this mutex afterwards finds the watcher inside its
    // wait.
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

// Every watcher is waiting on its handle before any handle is installed.
void Notices::start() {
    sem_t ready;
    sem_init(&ready, 0, 0);
    for (int i = 0; i < 3; ++i) {
        watchers_[i].tag = kEvents[i].tag;
        watchers_[i].fd = pipe_[1];
        watchers_[i].ready = &ready;
        watchers_[i].started = pthread_create(&watchers_[i].thread, nullptr, watch, &watchers_[i]) == 0;
    }
    // Waits once for each thread that really started; a wait for a missing one would hang.
    for (const Watcher& w : watchers_)
        if (w.started)
            while (sem_wait(&ready) != 0 && errno == EINTR) {
            }
    sem_destroy(&ready);
    started_ = true;
}

int Notices::install(const char** failed) {
    if (!started_)
        start();
    for (int i = 0; i < 3; ++i) {
        int rc = watchers_[i].started ? kEvents[i].install(&watchers_[i].handle) : MORA_ERR_INVALID_PARAMETER;
        if (rc != MORA_OK) {
            if (failed)
                *failed = kEvents[i].function;
            return rc;
        }
    }
    return MORA_OK;
}

char Notices::take() {
    char tag = 0;
    return ::read(pipe_[0], &tag, 1) == 1 ? tag : 0;
}

void Notices::post(char tag) { put(pipe_[1], tag); }

void Notices::stop() {
    for (Watcher& w : watchers_) {
        if (!w.started)
            continue;
        pthread_mutex_lock(&w.mutex);
        // Set under the mutex, so the watcher cannot miss it between its check and its wait.
        w.stop = true;
        pthread_cond_broadcast(&w.cond);
        pthread_mutex_unlock(&w.mutex);
        pthread_join(w.thread, nullptr);
        w.started = false;
    }
}

}  // namespace moracli
