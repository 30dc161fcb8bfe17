// SPDX-License-Identifier: MIT
#include "os_event.h"

#include "deadline.h"
#include "os_event_handle.h"

#include <cerrno>
#include <pthread.h>

// Keeps a signal in a flag guarded by a mutex, with a condition variable to wake the waiters.
// send() raises the flag and a successful wait clears it, so a signal sent before the wait is not
// lost, and several sent before one wait count as one. The condition variable and mutex are
// allocated here or borrowed through a handle, while the flag stays in this object.
struct OSEvent::OSEventImpl {
    pthread_cond_t* cond = nullptr;
    pthread_mutex_t* mutex = nullptr;
    bool owned = false;
    bool signalled = false;
};

OSEvent::OSEvent() : impl(new OSEventImpl)
{
    impl->cond = new pthread_cond_t;
    impl->mutex = new pthread_mutex_t;
    impl->owned = true;
    pthread_cond_init(impl->cond, nullptr);

    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(impl->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

OSEvent::OSEvent(const char* /*name*/) : OSEvent()
{
}

OSEvent::OSEvent(void* handle) : impl(new OSEventImpl)
{
    // A null handle leaves an event that answers -3 to every operation.
    if (handle != nullptr) {
        const OSEventHandle* h = static_cast<const OSEventHandle*>(handle);
        impl->cond = h->cond;
        impl->mutex = h->mutex;
    }
}

OSEvent::~OSEvent()
{
    // A wrapped event leaves the condition variable and mutex to the handle's provider.
    if (impl->owned) {
        pthread_cond_destroy(impl->cond);
        pthread_mutex_destroy(impl->mutex);
        delete impl->cond;
        delete impl->mutex;
    }
    delete impl;
}

int OSEvent::send()
{
    if (impl->cond == nullptr || impl->mutex == nullptr)
        return -3;
    pthread_mutex_lock(impl->mutex);
    impl->signalled = true;
    // Wakes all waiters, but the first to retake the mutex clears the flag and the others sleep
    // again.
    pthread_cond_broadcast(impl->cond);
    return pthread_mutex_unlock(impl->mutex);
}

int OSEvent::wait()
{
    if (impl->cond == nullptr || impl->mutex == nullptr)
        return -3;
    pthread_mutex_lock(impl->mutex);
    int rc = 0;
    while (!impl->signalled && rc == 0)
        rc = pthread_cond_wait(impl->cond, impl->mutex);
    impl->signalled = false;
    const int unlocked = pthread_mutex_unlock(impl->mutex);
    return rc != 0 ? -3 : unlocked;
}

int OSEvent::timed_wait(unsigned long ms)
{
    if (impl->cond == nullptr || impl->mutex == nullptr)
        return -3;
    // Fixed before locking, so time spent getting the mutex counts against ms.
    const timespec deadline = portability::deadline_after_ms(ms);
    pthread_mutex_lock(impl->mutex);
    // clockwait measures on the given clock whatever clock the condition
    // variable was created with, so the caller's default-attribute condition
    // variables get monotonic deadlines too.
    int rc = 0;
    while (!impl->signalled && rc == 0)
        rc = pthread_cond_clockwait(impl->cond, impl->mutex, portability::deadline_clock, &deadline);
    // The flag outranks the wait's result: a signal that arrives just as the time runs out still
    // gives 0.
    const bool was_signalled = impl->signalled;
    impl->signalled = false;
    pthread_mutex_unlock(impl->mutex);
    if (was_signalled)
        return 0;
    return rc == ETIMEDOUT ? -2 : -3;
}

// Ownership stays here: pointers taken from an owned event dangle once it is destroyed.
int OSEvent::get_event_handle(void* out)
{
    if (impl == nullptr || out == nullptr)
        return -3;
    OSEventHandle* h = static_cast<OSEventHandle*>(out);
    h->cond = impl->cond;
    h->mutex = impl->mutex;
    return 0;
}
