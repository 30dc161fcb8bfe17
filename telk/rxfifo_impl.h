// SPDX-License-Identifier: MIT
// RXFIFO implementation (included from rxfifo.h).
//
// Signalling: write() only queues; the link thread calls signal() once it
// has queued every record decoded from one read of the device, so each
// record is queued before the broadcast that announces it and none waits
// for a later read to be announced. Applications drain the queue after
// every wake-up, so one broadcast for a batch tells them as much as one per
// record did, for a fraction of the wake-ups.
//
// Full-queue policy: the newest record is dropped. A ring of N slots holds at
// most N - 1 unread records; when another arrives, the writer leaves the
// queue as it is. The link thread therefore never blocks, readers never see a
// slot being overwritten, and delivered records keep their arrival order.
//
// Publication: the writer stores a record completely before it moves
// write_index on (release); readers load write_index (acquire) under their
// lock and move read_index on (release) after copying, which the writer
// loads (acquire) before reusing a slot.
#ifndef TELK_RXFIFO_IMPL_H
#define TELK_RXFIFO_IMPL_H

#include <utility>

template <typename T, unsigned N>
RXFIFO<T, N>::RXFIFO() : buffer(), write_index(0), read_index(0), event(nullptr), unsignalled(false) {}

template <typename T, unsigned N>
RXFIFO<T, N>::~RXFIFO() {
    SharedEvent::release(event);
}

template <typename T, unsigned N>
void RXFIFO<T, N>::write(T& record) {
    unsigned int w = write_index.load(std::memory_order_relaxed);
    unsigned int next = (w + 1 == N) ? 0 : w + 1;
    if (next == read_index.load(std::memory_order_acquire))
        return;  // full: drop the newest
    buffer[w] = record;
    write_index.store(next, std::memory_order_release);
    unsignalled.store(true, std::memory_order_relaxed);
}

template <typename T, unsigned N>
void RXFIFO<T, N>::signal() {
    if (!unsignalled.exchange(false, std::memory_order_relaxed))
        return;
    SharedEvent* e;
    {
        MutexGuard guard(event_mutex);
        e = event;
        if (e)
            e->retain();
    }
    // The application's mutex is taken here, with no library lock held: an
    // application that holds it while it calls set_event cannot deadlock
    // with this thread.
    if (e) {
        e->event.send();
        SharedEvent::release(e);
    }
}

template <typename T, unsigned N>
bool RXFIFO<T, N>::empty() {
    return write_index.load(std::memory_order_acquire) == read_index.load(std::memory_order_relaxed);
}

template <typename T, unsigned N>
void RXFIFO<T, N>::read(T* out) {
    unsigned int r = read_index.load(std::memory_order_relaxed);
    *out = buffer[r];
    read_index.store((r + 1 == N) ? 0 : r + 1, std::memory_order_release);
}

template <typename T, unsigned N>
bool RXFIFO<T, N>::take(T* out) {
    MutexGuard guard(mutex);
    if (empty())
        return false;
    read(out);
    return true;
}

template <typename T, unsigned N>
void RXFIFO<T, N>::set_event(void* handle) {
    if (!handle)
        return;
    // Allocated before any lock is taken; a failed allocation throws and
    // leaves the installed handle in place.
    SharedEvent* old = new SharedEvent(handle);
    {
        MutexGuard guard(event_mutex);
        std::swap(event, old);
    }
    // The old wrapper is freed here, or by a signal() still using it, never
    // while it signals.
    SharedEvent::release(old);
}

#endif
