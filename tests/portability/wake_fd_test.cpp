// SPDX-License-Identifier: MIT
#include "wake_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(WakeFd, WakeUpsNotYetTakenCountAsOne) {
    WakeFd w;
    ASSERT_TRUE(w.valid());
    EXPECT_FALSE(w.drain());
    w.wake();
    w.wake();
    // One drain takes both wakes, so the second finds nothing and a zero wait returns false.
    EXPECT_TRUE(w.drain());
    EXPECT_FALSE(w.drain());
    EXPECT_FALSE(w.wait(0));
}

TEST(WakeFd, AWaitEndsWhenAnotherThreadWakesIt) {
    WakeFd w;
    auto t0 = Clock::now();
    EXPECT_FALSE(w.wait(50));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(45));

    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w.wake();
    });
    t0 = Clock::now();
    // The limit is far above the waker's 20 ms, so finishing within 5 s shows that the wake, not
    // the time-out, ended the wait.
    EXPECT_TRUE(w.wait(10000));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    waker.join();
}

TEST(WakeFd, ProgramsStartedLaterDoNotInheritIt) {
    WakeFd w;
    // Close-on-exec is a descriptor flag, read with F_GETFD, while O_NONBLOCK is a file status
    // flag and needs F_GETFL.
    EXPECT_TRUE(fcntl(w.fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(w.fd(), F_GETFL) & O_NONBLOCK);
}

}  // namespace
