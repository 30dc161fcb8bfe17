// SPDX-License-Identifier: MIT
// A bus of the tests' own in place of the daemon's controller session:
// frames fed by the test reach the attached sinks on the feeding thread,
// sends are recorded, the error status is the test's to set, and so is
// whether the controller is reachable and whether sends wait (as they wait
// on the controller's command lock).
#ifndef TESTS_SERVICES_FAKE_BUS_H
#define TESTS_SERVICES_FAKE_BUS_H

#include "bus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class FakeBus : public telkd::Bus {
public:
    int channel_count() const override { return 2; }

    void attach(telkd::FrameSink* sink, uint8_t channel) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sinks_.emplace_back(sink, channel);
        changed_.notify_all();
    }
    // Under the lock feed() delivers with, so no delivery runs after it.
    void detach(telkd::FrameSink* sink) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == sink; }),
                     sinks_.end());
        changed_.notify_all();
    }
    int send(const telkd::CanFrame& frame) override {
        {
            // Outside the bus's lock: frames still reach the sinks.
            std::unique_lock<std::mutex> lock(hold_mutex_);
            ++waiting_;
            held_changed_.notify_all();
            held_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
            --waiting_;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (send_status_ == 0) sent_.push_back(frame);
        if (on_send) on_send(frame);
        changed_.notify_all();
        return send_status_;
    }
    bool error_status(uint8_t channel, uint32_t status[4]) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(status, errors_[channel & 1], sizeof errors_[0]);
        return true;
    }

    bool reachable() const override { return reachable_; }
    void set_reachable(bool reachable) { reachable_ = reachable; }

    // While held, send() waits (10 s at most) before it takes the frame.
    void hold_sends(bool hold) {
        std::lock_guard<std::mutex> lock(hold_mutex_);
        held_ = hold;
        held_changed_.notify_all();
    }
    // Waits (generously) until a send waits in the hold.
    bool wait_send_held() {
        std::unique_lock<std::mutex> lock(hold_mutex_);
        return held_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ > 0; });
    }

    void feed(const telkd::CanFrame& frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : sinks_)
            if (s.second == frame.channel) s.first->deliver(frame);
    }
    void set_error(uint8_t channel, const uint32_t status[4]) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(errors_[channel & 1], status, sizeof errors_[0]);
    }
    void set_send_status(int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        send_status_ = status;
    }
    size_t attached() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sinks_.size();
    }
    // Waits (generously) until n sinks are attached.
    bool wait_attached(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sinks_.size() == n; });
    }
    // Waits until at least n frames were sent; a copy of them.
    std::vector<telkd::CanFrame> wait_sent(size_t n) {
        return wait_sent_until([n](const std::vector<telkd::CanFrame>& sent) { return sent.size() >= n; });
    }
    // Waits (generously) until done(frames sent) holds; a copy of them.
    template <typename Done>
    std::vector<telkd::CanFrame> wait_sent_until(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(sent_); });
        return sent_;
    }
    std::vector<telkd::CanFrame> take_sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(sent_, {});
    }

    // Called, under the bus's lock, for every frame sent.
    std::function<void(const telkd::CanFrame&)> on_send;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<telkd::FrameSink*, uint8_t>> sinks_;
    std::vector<telkd::CanFrame> sent_;
    uint32_t errors_[2][4] = {};
    int send_status_ = 0;
    std::atomic<bool> reachable_{true};
    std::mutex hold_mutex_;
    std::condition_variable held_changed_;
    bool held_ = false;
    int waiting_ = 0;
};

#endif
