// RXFIFO: fixed ring of received records, written by the link thread alone
// and read by any number of application threads.
#ifndef TELK_RXFIFO_H
#define TELK_RXFIFO_H

#include <atomic>

#include "os_event.h"
#include "os_mutex.h"

template <typename T, unsigned N>
class RXFIFO {
public:
    RXFIFO();
    ~RXFIFO();
    RXFIFO(const RXFIFO&) = delete;
    RXFIFO& operator=(const RXFIFO&) = delete;

    // Link thread only. Never blocks and never fails.
    void write(T& record);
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
    std::atomic<OSEvent*> event;
    OSMutex event_mutex;  // orders event replacement against signalling
};

#include "rxfifo_impl.h"

#endif
