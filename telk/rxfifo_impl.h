// RXFIFO implementation (included from rxfifo.h).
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

template <typename T, unsigned N>
RXFIFO<T, N>::RXFIFO() : buffer(), write_index(0), read_index(0), event(nullptr) {}

template <typename T, unsigned N>
RXFIFO<T, N>::~RXFIFO() {
    delete event.load();
}

template <typename T, unsigned N>
void RXFIFO<T, N>::write(T& record) {
    unsigned int w = write_index.load(std::memory_order_relaxed);
    unsigned int next = (w + 1 == N) ? 0 : w + 1;
    if (next == read_index.load(std::memory_order_acquire))
        return;  // full: drop the newest
    buffer[w] = record;
    write_index.store(next, std::memory_order_release);
    MutexGuard guard(event_mutex);
    if (OSEvent* e = event.load(std::memory_order_relaxed))
        e->send();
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
    OSEvent* fresh = new OSEvent(handle);
    // The writer signals under event_mutex, so the old wrapper is never
    // freed while a write is using it.
    MutexGuard guard(event_mutex);
    delete event.exchange(fresh);
}

#endif
