// SPDX-License-Identifier: MIT
// What the sources' threads hand to the main loop: samples in a bounded
// queue and an eventfd the loop polls. A full queue drops the oldest
// sample and counts it (a stalled loop must not grow memory).
#ifndef UPLINKD_INBOX_H
#define UPLINKD_INBOX_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace uplinkd {

struct Sample {
    std::string source;    // "position", "platform", "notice"
    nlohmann::json values;
    int64_t mono_ms = 0;
};

class Inbox {
public:
    Inbox();
    ~Inbox();
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    int fd() const { return fd_; }
    void post(Sample s);
    // Everything queued, and clears the descriptor's readiness.
    std::deque<Sample> take();
    uint64_t dropped() const;

    static constexpr size_t limit = 10000;

private:
    int fd_ = -1;
    mutable std::mutex lock_;
    std::deque<Sample> queue_;
    uint64_t dropped_ = 0;
};

}  // namespace uplinkd

#endif
