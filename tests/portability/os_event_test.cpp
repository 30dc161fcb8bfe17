// SPDX-License-Identifier: MIT
// Owned events and events wrapping an application's condition variable.
#include "os_event.h"
#include "os_event_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <pthread.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot upset the limits below; the
// cast drops fractions, so 110.9 ms counts as 110.
long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// An application's event handle as the sample programs make it: a
// default-attribute condition variable and a recursive mutex.
struct AppHandle {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    // Points at this object's own members, so a copied AppHandle would still refer to the
    // original's condition variable and mutex.
    OSEventHandle handle{&cond, &mutex};

    AppHandle()
    {
        pthread_cond_init(&cond, nullptr);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~AppHandle()
    {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
};

TEST(OSEvent, PendingSignalIsConsumedAtOnceAndTheNextWaitRunsItsFullTime)
{
    AppHandle app;
    OSEvent owned;
    // Declared after app and so destroyed before it, while the condition variable and mutex still
    // exist.
    OSEvent wrapping(static_cast<void*>(&app.handle));
    for (OSEvent* ev : {&owned, &wrapping}) {
        SCOPED_TRACE(ev == &owned ? "owned" : "wrapping");
        // Several sends before a wait collapse into one signal.
        EXPECT_EQ(0, ev->send());
        EXPECT_EQ(0, ev->send());

        auto start = Clock::now();
        EXPECT_EQ(0, ev->timed_wait(1000));
        EXPECT_LT(elapsed_ms(start), 100);

        start = Clock::now();
        // Had the two sends been counted separately, this wait would take the second and return 0
        // at once; -2 is the time-out result.
        EXPECT_EQ(-2, ev->timed_wait(120));
        const long waited = elapsed_ms(start);
        EXPECT_GE(waited, 110);
        EXPECT_LT(waited, 2000);
        EXPECT_EQ(-2, ev->timed_wait(0));
    }
}

TEST(OSEvent, SendFromAnotherThreadWakesAWaiter)
{
    OSEvent ev;
    std::thread sender([&] {
        // The delay lets the main thread reach its wait first; if the send still wins, the signal
        // stays pending and the wait returns 0 all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ev.send();
    });
    EXPECT_EQ(0, ev.wait());
    sender.join();

    std::thread late_sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ev.send();
    });
    EXPECT_EQ(0, ev.timed_wait(5000));
    late_sender.join();
}

TEST(OSEvent, WrappingEventBroadcastsTheApplicationsConditionVariable)
{
    AppHandle app;
    OSEvent ev(static_cast<void*>(&app.handle));

    // Starts out null, so the matches below can only come from get_event_handle filling it in.
    OSEventHandle out{nullptr, nullptr};
    ASSERT_EQ(0, ev.get_event_handle(&out));
    EXPECT_EQ(&app.cond, out.cond);
    EXPECT_EQ(&app.mutex, out.mutex);

    // The application holds its mutex until it waits, so the broadcast
    // (which takes that mutex) cannot come before the wait.
    pthread_mutex_lock(&app.mutex);
    std::thread library_thread([&] { ev.send(); });
    // pthread_cond_timedwait takes an absolute time, on CLOCK_REALTIME for a default-attribute
    // condition variable. With five seconds allowed, a missing broadcast fails the test instead of
    // hanging it.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    EXPECT_EQ(0, pthread_cond_timedwait(&app.cond, &app.mutex, &deadline));
    // The wait returns with the mutex held again, so it is released before the join in case send
    // still needs it.
    pthread_mutex_unlock(&app.mutex);
    library_thread.join();
}

TEST(OSEvent, NullHandleOrOutputIsRefused)
{
    OSEvent empty(static_cast<void*>(nullptr));
    EXPECT_EQ(-3, empty.send());
    EXPECT_EQ(-3, empty.wait());
    EXPECT_EQ(-3, empty.timed_wait(0));

    OSEvent owned;
    EXPECT_EQ(-3, owned.get_event_handle(nullptr));
}

}  // namespace
