// SPDX-License-Identifier: MIT
// RXFIFO: fixed ring of received records, written by the link thread alone
// and read by any number of application threads.
#ifndef TELK_RXFIFO_H
#define TELK_RXFIFO_H

#include <atomic>

#include "os_event.h"
#include "os_mutex.h"

// The wrapper of an application's event handle, counted: the queue holds
// one reference and a signal in progress another, so a wrapper replaced
// during a signal is freed when that signal is done.
struct SharedEvent {
    explicit SharedEvent(void* handle) : event(handle), references(1) {}
    OSEvent event;
    std::atomic<int> references;

    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    static void release(SharedEvent* e) {
        if (e && e->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete e;
    }
};

template <typename T, unsigned N>
class RXFIFO {
public:
    RXFIFO();
    ~RXFIFO();
    RXFIFO(const RXFIFO&) = delete;
    RXFIFO& operator=(const RXFIFO&) = delete;

    // Link thread only. Never blocks and never fails. Queues the record
    // without signalling: signal() follows once the records decoded from one
    // read are all queued.
    void write(T& record);
    // Link thread only: broadcasts the installed handle once if records were
    // queued since the last signal. The handle's wrapper is referenced under
    // event_mutex and signalled after it is released, so no library lock is
    // held while the application's mutex is taken.
    void signal();
    bool empty();
    // Caller holds mutex and has seen !empty().
    void read(T* out);
    // Test for empty and take the oldest record under one hold of the lock:
    // true with *out filled, false (and *out untouched) when empty.
    bool take(T* out);
    // A null handle changes nothing; otherwise the queue signals the new
    // handle from now on and never the old one.
    void set_event(void* handle);

    T buffer[N];
    std::atomic<unsigned int> write_index;
    std::atomic<unsigned int> read_index;
    OSMutex mutex;
    // Wrapper of the application's handle, or null. Shared with a signal()
    // in progress, so a replaced wrapper lives until that signal is done.
    SharedEvent* event;
    OSMutex event_mutex;  // guards `event` (held only to copy or swap it)
    std::atomic<bool> unsignalled;  // records queued since the last signal
};

#include "rxfifo_impl.h"

#endif
