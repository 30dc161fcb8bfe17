// SPDX-License-Identifier: MIT
// Threads: run a routine with its argument, join, and run again.
#include "os_thread.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Recorder : public OSThread {
public:
    std::atomic<int> runs{0};
    std::atomic<void*> seen{nullptr};
    std::thread::id where;

    void routine(void* arg) override
    {
        seen = arg;
        where = std::this_thread::get_id();
        OSThread::sleep(20);
        ++runs;
    }
};

TEST(OSThread, RunsTheRoutineOnItsOwnThreadAndJoins)
{
    Recorder t;
    EXPECT_EQ(0, t.join());  // never started

    int first = 0, second = 0;
    ASSERT_EQ(0, t.run(&first));
    EXPECT_EQ(0, t.join());
    EXPECT_EQ(1, t.runs.load());
    EXPECT_EQ(&first, t.seen.load());
    EXPECT_NE(std::this_thread::get_id(), t.where);
    EXPECT_EQ(0, t.join());  // a second join has nothing to wait for

    ASSERT_EQ(0, t.run(&second));
    EXPECT_EQ(0, t.join());
    EXPECT_EQ(2, t.runs.load());
    EXPECT_EQ(&second, t.seen.load());
}

TEST(OSThread, RefusesASecondRunBeforeTheFirstIsJoined)
{
    Recorder t;
    ASSERT_EQ(0, t.run(nullptr));
    EXPECT_EQ(-2, t.run(nullptr));
    EXPECT_EQ(0, t.join());
    EXPECT_EQ(1, t.runs.load());
}

// The thread blocks every signal, so a signal meant for the application
// never lands on a library's thread; the caller's own mask is unchanged.
TEST(OSThread, BlocksEverySignalOnItsThreadOnly)
{
    struct MaskReader : OSThread {
        sigset_t mask;
        void routine(void*) override { pthread_sigmask(SIG_BLOCK, nullptr, &mask); }
    } t;
    sigset_t before, after;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    ASSERT_EQ(0, t.run(nullptr));
    ASSERT_EQ(0, t.join());
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD}) {
        EXPECT_TRUE(sigismember(&t.mask, sig)) << sig;
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
    }
}

// An object that goes away with its thread unjoined waits for the thread
// rather than leave it running behind freed memory.
TEST(OSThread, DestroyingAnUnjoinedThreadWaitsForIt)
{
    static std::atomic<bool> started{false}, finished{false};
    struct Slow : OSThread {
        void routine(void*) override
        {
            started = true;
            OSThread::sleep(100);
            finished = true;
        }
    };
    {
        Slow t;
        ASSERT_EQ(0, t.run(nullptr));
        while (!started)
            OSThread::sleep(1);
    }
    EXPECT_TRUE(finished.load());
}

TEST(OSThread, SleepsAtLeastTheRequestedTime)
{
    const auto start = std::chrono::steady_clock::now();
    OSThread::sleep(30);
    OSThread::usleep(20000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
