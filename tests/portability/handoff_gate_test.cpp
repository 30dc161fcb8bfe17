// SPDX-License-Identifier: MIT
// The hand-off gate: a releasing thread cannot take the gate back from a
// thread that waits for it, waiters pass in their order of arrival, and a
// waiter whose time runs out leaves the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "deadline.h"
#include "handoff_gate.h"

namespace {

using portability::HandoffGate;
using portability::deadline_after_ms;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(HandoffGate, AReleasedGateGoesToTheWaiterNotBackToTheReleaser) {
    HandoffGate gate;
    ASSERT_EQ(gate.enter(), 0);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        if (gate.enter_until(deadline_after_ms(10000)) == 0) {
            passed = true;
            pause_ms(100);
            gate.leave();
        }
    });
    pause_ms(100);  // the waiter is queued
    gate.leave();
    EXPECT_EQ(gate.enter_until(deadline_after_ms(0)), ETIMEDOUT);
    EXPECT_EQ(gate.enter_until(deadline_after_ms(10000)), 0);
    EXPECT_TRUE(passed);
    gate.leave();
    waiter.join();
}

TEST(HandoffGate, WaitersPassInTheirOrderOfArrival) {
    HandoffGate gate;
    ASSERT_EQ(gate.enter(), 0);
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            gate.enter();
            order.push_back(i);
            gate.leave();
        });
        pause_ms(50);  // queued one after the other
    }
    gate.leave();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(HandoffGate, AWaiterThatTimesOutLeavesTheQueue) {
    HandoffGate gate;
    ASSERT_EQ(gate.enter(), 0);
    EXPECT_EQ(gate.enter_until(deadline_after_ms(20)), ETIMEDOUT);
    gate.leave();  // nobody queued: the gate opens
    EXPECT_EQ(gate.enter_until(deadline_after_ms(0)), 0);
    gate.leave();
}

}  // namespace
