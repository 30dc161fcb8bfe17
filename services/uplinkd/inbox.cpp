// SPDX-License-Identifier: MIT
#include "inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace uplinkd {

Inbox::Inbox() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Inbox::~Inbox() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Inbox::post(Sample s) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (queue_.size() >= limit) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(std::move(s));
    }
    // Written after the sample is queued, so a loop woken by it finds the sample there.
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
}

std::deque<Sample> Inbox::take() {
    // Readiness is cleared before the queue is taken. The other way round, a sample posted in
    // between would lose its wake-up and lie there until the next post().
    uint64_t count;
    (void)!read(fd_, &count, sizeof count);
    std::lock_guard<std::mutex> hold(lock_);
    std::deque<Sample> out;
    out.swap(queue_);
    return out;
}

uint64_t Inbox::dropped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
}

}  // namespace uplinkd
