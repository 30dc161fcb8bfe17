// SPDX-License-Identifier: MIT
// Process-private locks and guards, exercised from two threads.
#include "os_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs f on another thread and waits for it: the lock's state seen from a
// thread that does not hold it.
template <typename F>
void on_other_thread(F f)
{
    std::thread t(f);
    t.join();
}

TEST(OSMutex, IsRecursiveForTheHoldingThreadOnly)
{
    OSMutex m;
    EXPECT_FALSE(m.exist());
    ASSERT_EQ(0, m.lock());
    ASSERT_EQ(0, m.lock());
    EXPECT_EQ(0, m.timed_lock(0));

    on_other_thread([&] { EXPECT_EQ(-2, m.timed_lock(0)); });
    EXPECT_EQ(0, m.unlock());
    EXPECT_EQ(0, m.unlock());
    on_other_thread([&] { EXPECT_EQ(-2, m.timed_lock(0)); });  // still held once
    EXPECT_EQ(0, m.unlock());

    on_other_thread([&] {
        EXPECT_EQ(0, m.timed_lock(0));
        m.unlock();
    });
}

TEST(OSMutex, TimedLockWaitsRoughlyItsTimeThenGetsTheLockOnceFree)
{
    OSMutex m;
    m.lock();
    on_other_thread([&] {
        const auto start = Clock::now();
        EXPECT_EQ(-2, m.timed_lock(0));
        EXPECT_LT(elapsed_ms(start), 100);

        const auto again = Clock::now();
        EXPECT_EQ(-2, m.timed_lock(150));
        const long waited = elapsed_ms(again);
        EXPECT_GE(waited, 140);
        EXPECT_LT(waited, 2000);
    });

    std::atomic<bool> released{false};
    std::thread waiter([&] {
        EXPECT_EQ(0, m.timed_lock(5000));
        EXPECT_TRUE(released.load());
        m.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    m.unlock();
    waiter.join();
}

TEST(MutexGuard, HoldsForItsScopeAndATimedOutGuardReleasesNothing)
{
    OSMutex m;
    {
        MutexGuard g(m);
        EXPECT_FALSE(g.timed_out);
        on_other_thread([&] { EXPECT_EQ(-2, m.timed_lock(0)); });
    }
    on_other_thread([&] {
        MutexGuard g(m, 0);
        EXPECT_FALSE(g.timed_out);
    });

    m.lock();
    on_other_thread([&] {
        {
            MutexGuard g(m, 30);
            EXPECT_TRUE(g.timed_out);
        }
        // The timed-out guard must not have unlocked the holder's lock.
        EXPECT_EQ(-2, m.timed_lock(0));
    });
    m.unlock();
}

}  // namespace
