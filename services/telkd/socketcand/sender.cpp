// SPDX-License-Identifier: MIT
#include "sender.h"

namespace telkd {
namespace scd {

namespace {
// Counted from the end of one read to the start of the next, so slow reads stretch the cycle.
constexpr std::chrono::milliseconds error_poll_period(1000);
}  // namespace

Sender::Sender(Bus& bus, std::function<void()> wake) : bus_(bus), wake_(std::move(wake)) {}

Sender::~Sender() { stop(); }

void Sender::start() {
    if (thread_.joinable()) return;
    // Cleared before the thread exists: after an earlier stop(), run() would otherwise return at
    // once.
    stopping_ = false;
    thread_ = std::thread(&Sender::run, this);
}

void Sender::stop() {
    {
        // run() holds this lock from testing the flag until it waits, so the notify cannot fall in
        // between and be lost.
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Joined without the lock, which run() takes again after a bus call; a send under way is
    // finished first.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(m_);
    queue_.clear();
    per_client_.clear();
}

bool Sender::submit(uint64_t client, const CanFrame& frame, bool cyclic) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Outcomes not taken yet count as well: nothing here grows without
        // bound, however late the loop comes for them.
        if (queue_.size() + outcomes_.size() >= max_queued) return false;
        queue_.push_back({client, frame, cyclic});
        // Falls again only in take(), so the count spans the queue, the bus call and the wait for
        // pickup.
        ++per_client_[client];
    }
    cv_.notify_all();
    return true;
}

size_t Sender::queued(uint64_t client) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = per_client_.find(client);
    return it == per_client_.end() ? 0 : it->second;
}

void Sender::watch_errors(unsigned channels) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (channels == watched_) return;
        watched_ = channels;
    }
    cv_.notify_all();
}

void Sender::take(std::vector<Outcome>& outcomes, std::vector<ErrorStatus>& errors) {
    outcomes.clear();
    errors.clear();
    std::lock_guard<std::mutex> lock(m_);
    // The caller's vectors become the next buffers and keep their capacity; uncleared, they would
    // bring old outcomes back.
    outcomes.swap(outcomes_);
    errors.swap(errors_);
    for (const Outcome& o : outcomes) {
        auto it = per_client_.find(o.client);
        // stop() clears the counts but leaves outcomes_, so an outcome may find no entry here.
        if (it != per_client_.end() && --it->second == 0) per_client_.erase(it);
    }
}

void Sender::read_errors(unsigned channels) {
    std::vector<ErrorStatus> read;
    for (int channel = 0; channel < bus_.channel_count(); ++channel) {
        ErrorStatus e{channel, {}};
        // The shift binds before the mask: channels 5 reads channels 0 and 2. A failed read is
        // left out.
        if (channels >> channel & 1 && bus_.error_status(static_cast<uint8_t>(channel), e.status))
            read.push_back(e);
    }
    if (read.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        errors_.insert(errors_.end(), read.begin(), read.end());
    }
    wake_();
}

void Sender::run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_poll = Clock::now();
    std::unique_lock<std::mutex> lock(m_);
    while (!stopping_) {
        // The statuses first when due: a stream of sends does not keep
        // them from being read.
        if (watched_ && Clock::now() >= next_poll) {
            unsigned channels = watched_;
            lock.unlock();
            // A lost controller has no status to give; reading it would
            // only wait for the time-out.
            if (bus_.reachable()) read_errors(channels);
            lock.lock();
            next_poll = Clock::now() + error_poll_period;
            // Back to the loop's head, since stop() may have come while the lock was released.
            continue;
        }
        if (queue_.empty()) {
            if (watched_)
                cv_.wait_until(lock, next_poll);
            else
                cv_.wait(lock);
            continue;
        }
        // Copied and popped before unlocking, as submit() may change the queue during the send.
        Send s = queue_.front();
        queue_.pop_front();
        lock.unlock();
        int status = bus_.send(s.frame);
        lock.lock();
        outcomes_.push_back({s.client, s.frame, s.cyclic, status});
        lock.unlock();
        wake_();
        lock.lock();
    }
}

}  // namespace scd
}  // namespace telkd
