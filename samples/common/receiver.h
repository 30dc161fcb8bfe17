// SPDX-License-Identifier: MIT
// Receive thread of the sample programs: sleeps on the application's event
// handle, which the library broadcasts for every message it queues, and
// drains the queue after each wake-up.
//
// The queue is tested and the condition variable waited on under one hold of
// the handle's mutex. The library takes that mutex to broadcast, so a message
// queued after the last empty read cannot slip past before the wait begins;
// spurious wake-ups simply find the queue empty and wait again. Each message
// is decoded with the mutex released, so printing never holds up the
// library's link thread.
#ifndef SAMPLES_RECEIVER_H
#define SAMPLES_RECEIVER_H

#include <atomic>
#include <cstdio>
#include <pthread.h>

#include "console.h"
#include "os_event_handle.h"
#include "telk.h"

namespace demo {

template <typename Message>
class Receiver {
public:
    using ReadFn = int (*)(Message*);
    using DecodeFn = void (*)(const Message&);

    // start_text: printed (with a newline) when the thread starts;
    // read_name: function name used when a read fails.
    Receiver(OSEventHandle* handle, ReadFn read, DecodeFn decode, const char* start_text,
             const char* read_name)
        : handle_(handle), read_(read), decode_(decode), start_text_(start_text),
          read_name_(read_name) {}

    // Starts the thread (default attributes); false if it could not be created.
    bool start() {
        running_ = true;
        if (pthread_create(&thread_, nullptr, &Receiver::entry, this) != 0) {
            running_ = false;
            return false;
        }
        started_ = true;
        return true;
    }

    // Clears the running flag and wakes the thread, which drains the queue
    // once more and ends; waits for it, so that no read overlaps the closing
    // of the library.
    void stop() {
        running_ = false;
        pthread_mutex_lock(handle_->mutex);
        pthread_cond_broadcast(handle_->cond);
        pthread_mutex_unlock(handle_->mutex);
        if (started_) {
            pthread_join(thread_, nullptr);
            started_ = false;
        }
    }

private:
    // Messages decoded after the stop request, at most: a bus that keeps
    // flooding the queue cannot hold up the shutdown.
    static constexpr unsigned kFinalDrainLimit = 1024;

    static void* entry(void* self) {
        static_cast<Receiver*>(self)->run();
        return nullptr;
    }

    // Takes the next message, waiting while the queue is empty and the
    // thread is running. False once stopped with the queue drained.
    bool next(Message* message) {
        pthread_mutex_lock(handle_->mutex);
        int rc;
        for (;;) {
            rc = read_(message);
            if (rc == TELK_OK)
                break;
            if (rc != TELK_ERR_QUEUE_EMPTY)
                report_failure(read_name_, rc);
            if (!running_)
                break;
            pthread_cond_wait(handle_->cond, handle_->mutex);
        }
        pthread_mutex_unlock(handle_->mutex);
        return rc == TELK_OK;
    }

    void run() {
        std::printf("%s\n", start_text_);
        std::fflush(stdout);
        unsigned after_stop = 0;
        Message message;
        while (next(&message)) {
            decode_(message);
            std::fflush(stdout);
            if (!running_ && ++after_stop >= kFinalDrainLimit)
                break;
        }
    }

    OSEventHandle* handle_;
    ReadFn read_;
    DecodeFn decode_;
    const char* start_text_;
    const char* read_name_;
    std::atomic<bool> running_{false};
    bool started_ = false;
    pthread_t thread_{};
};

}  // namespace demo

#endif
