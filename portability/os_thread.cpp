// SPDX-License-Identifier: MIT
#include "os_thread.h"

#include <cerrno>
#include <new>

#include <pthread.h>
#include <signal.h>
#include <time.h>

struct OSThread::OSThreadImpl {
    OSThread* owner = nullptr;
    void* arg = nullptr;
    pthread_t thread{};
    bool joinable = false;  // started and not yet joined

    static void* thread_proc(void* record);
};

void* OSThread::OSThreadImpl::thread_proc(void* record)
{
    OSThreadImpl* self = static_cast<OSThreadImpl*>(record);
    self->owner->routine(self->arg);
    return nullptr;
}

OSThread::OSThread() : impl(nullptr)
{
}

OSThread::~OSThread()
{
    // A thread left running would go on using this object once it is freed:
    // wait for it instead. (Derived classes stop and join in their own
    // destructors, so this finds the thread already joined.)
    join();
    delete impl;
}

int OSThread::run(void* arg)
{
    // A thread still running (or not yet joined) keeps its record: starting
    // another would lose the first one's handle.
    if (impl != nullptr && impl->joinable)
        return -2;
    if (impl == nullptr) {
        impl = new (std::nothrow) OSThreadImpl;
        if (impl == nullptr)
            return -1;
    }
    impl->owner = this;
    impl->arg = arg;
    // The new thread inherits the creating thread's signal mask: block
    // everything around the creation, then restore the caller's mask.
    sigset_t all, caller;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &caller);
    const int created = pthread_create(&impl->thread, nullptr, &OSThreadImpl::thread_proc, impl);
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    if (created != 0) {
        delete impl;
        impl = nullptr;
        return -2;
    }
    impl->joinable = true;
    return 0;
}

int OSThread::join()
{
    if (impl == nullptr || !impl->joinable)
        return 0;
    if (pthread_equal(impl->thread, pthread_self()))
        return EDEADLK;
    const int rc = pthread_join(impl->thread, nullptr);
    if (rc == 0)
        impl->joinable = false;
    return rc;
}

namespace {

void sleep_for(time_t sec, long nsec)
{
    timespec left{sec, nsec};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void OSThread::sleep(unsigned long ms)
{
    sleep_for(static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L);
}

void OSThread::usleep(unsigned long us)
{
    sleep_for(static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L);
}
