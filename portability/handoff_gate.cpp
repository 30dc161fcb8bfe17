// SPDX-License-Identifier: MIT
#include "handoff_gate.h"

#include <cerrno>

#include "deadline.h"

namespace portability {

HandoffGate::HandoffGate() { pthread_mutex_init(&mutex, nullptr); }

HandoffGate::~HandoffGate() { pthread_mutex_destroy(&mutex); }

HandoffGate::Waiter::Waiter()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // pthread_cond_timedwait reads its deadline on the clock set here; the default real-time clock
    // would misread a monotonic deadline.
    pthread_condattr_setclock(&attr, deadline_clock);
    pthread_cond_init(&turn, &attr);
    pthread_condattr_destroy(&attr);
}

HandoffGate::Waiter::~Waiter() { pthread_cond_destroy(&turn); }

int HandoffGate::enter() { return wait(nullptr); }

int HandoffGate::enter_until(const timespec& deadline) { return wait(&deadline); }

// Takes an open gate at once; otherwise queues a record on this thread's stack and sleeps until
// leave() grants it or the deadline passes.
int HandoffGate::wait(const timespec* deadline)
{
    pthread_mutex_lock(&mutex);
    int rc = 0;
    if (!closed) {
        closed = true;
    } else {
        Waiter me;
        queue(&me);
        // The granted flag ends the wait, not the wake-up itself, since a condition variable can
        // wake spuriously.
        while (!me.granted && rc != ETIMEDOUT)
            rc = deadline ? pthread_cond_timedwait(&me.turn, &mutex, deadline) : pthread_cond_wait(&me.turn, &mutex);
        // A turn granted while this thread's time ran out is still taken:
        // the gate was handed to it alone.
        if (me.granted)
            rc = 0;
        else
            unqueue(&me);
    }
    pthread_mutex_unlock(&mutex);
    return rc;
}

void HandoffGate::leave()
{
    pthread_mutex_lock(&mutex);
    if (first != nullptr) {
        Waiter* next = first;
        unqueue(next);
        next->granted = true;  // the gate stays closed: it is that thread's now
        // Signalled under the mutex: the record is on the waiter's stack and may be gone once that
        // thread gets the mutex.
        pthread_cond_signal(&next->turn);
    } else {
        closed = false;
    }
    pthread_mutex_unlock(&mutex);
}

void HandoffGate::queue(Waiter* w)
{
    if (last != nullptr)
        last->next = w;
    else
        first = w;
    last = w;
}

void HandoffGate::unqueue(Waiter* w)
{
    Waiter* before = nullptr;
    for (Waiter* at = first; at != nullptr; before = at, at = at->next) {
        // With A, B, C queued, removing B links A to C; removing A moves first to B.
        if (at != w)
            continue;
        (before != nullptr ? before->next : first) = at->next;
        // Removing C makes B last; removing a sole waiter leaves both ends null.
        if (last == at)
            last = before;
        return;
    }
}

}  // namespace portability
