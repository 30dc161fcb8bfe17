// SPDX-License-Identifier: MIT
// A gate that one thread of the process passes at a time and that a
// releasing thread hands straight to a waiting one. A semaphore lets the
// releasing thread take the gate again before the thread it woke has run;
// a thread that loops over short exchanges then keeps the gate for itself,
// and the others wait out their time-outs. Here waiting threads queue in
// their order of arrival, and a released gate with a thread queued passes
// straight to the first one: each waiter gets its turn after at most the
// turns of those queued before it.
#ifndef PORTABILITY_HANDOFF_GATE_H
#define PORTABILITY_HANDOFF_GATE_H

#include <pthread.h>
#include <time.h>

namespace portability {

class HandoffGate {
public:
    HandoffGate();
    ~HandoffGate();
    HandoffGate(const HandoffGate&) = delete;
    HandoffGate& operator=(const HandoffGate&) = delete;

    // Waits without end: 0.
    int enter();
    // Waits up to a deadline on deadline_clock: 0, or ETIMEDOUT.
    int enter_until(const timespec& deadline);
    void leave();

private:
    // A waiting thread, on its own stack while it waits; woken alone.
    struct Waiter {
        Waiter();
        ~Waiter();
        pthread_cond_t turn;
        bool granted = false;
        Waiter* next = nullptr;
    };
    int wait(const timespec* deadline);
    void queue(Waiter* w);
    void unqueue(Waiter* w);

    pthread_mutex_t mutex;
    bool closed = false;
    Waiter* first = nullptr;
    Waiter* last = nullptr;
};

}  // namespace portability

#endif
