// SPDX-License-Identifier: MIT
// A bounded record of the messages a host sent (frames, command lines), in
// order, with waits for the next message of a kind.
//
// Only the last `capacity` messages are kept, so a long run does not grow
// without bound. Each wait remembers, per kind, how far it has looked: a
// message is examined once per kind, never again from the start.
#ifndef SIMLINE_HISTORY_H
#define SIMLINE_HISTORY_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace simline {

class History {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;
    struct Entry {
        Bytes data;
        Clock::time_point when;
    };

    explicit History(size_t capacity) : capacity(capacity) {}

    // A message arrived; returns its number (1, 2, ...).
    uint64_t add(Bytes data, Clock::time_point when) {
        std::lock_guard<std::mutex> g(m);
        entries.push_back(Item{Entry{std::move(data), when}, ++arrived});
        if (entries.size() > capacity)
            entries.pop_front();
        return arrived;
    }
    // The simulator has acted on message `number` and all before it: waits
    // hand them out from now on.
    void handled(uint64_t number) {
        std::lock_guard<std::mutex> g(m);
        acted = number;
        cv.notify_all();
    }
    // The messages kept (the last `capacity` since the last clear).
    std::vector<Entry> all() const {
        std::lock_guard<std::mutex> g(m);
        std::vector<Entry> list;
        for (const Item& i : entries)
            list.push_back(i.entry);
        return list;
    }
    size_t size() const {
        std::lock_guard<std::mutex> g(m);
        return entries.size();
    }
    void clear() {
        std::lock_guard<std::mutex> g(m);
        entries.clear();
        cleared = arrived;
    }
    // Waits for the next acted-on message of kind `key` (one that `matches`)
    // not yet handed out for that key; true with *out filled (if not null),
    // false after timeout_ms.
    bool wait_next(const std::string& key, const std::function<bool(const Bytes&)>& matches, Bytes* out,
                   int timeout_ms) {
        std::unique_lock<std::mutex> g(m);
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        uint64_t& seen = looked[key];
        for (;;) {
            if (seen < cleared)
                seen = cleared;
            // Numbers are consecutive: the entry numbered n sits at n - first.
            uint64_t first = entries.empty() ? arrived + 1 : entries.front().number;
            if (seen + 1 < first)
                seen = first - 1;
            while (seen < acted && seen < arrived) {
                const Item& i = entries[size_t(seen + 1 - first)];
                ++seen;
                if (matches(i.entry.data)) {
                    if (out)
                        *out = i.entry.data;
                    return true;
                }
            }
            if (Clock::now() >= deadline)
                return false;
            cv.wait_until(g, deadline);
        }
    }

private:
    struct Item {
        Entry entry;
        uint64_t number;
    };
    const size_t capacity;
    mutable std::mutex m;
    std::condition_variable cv;
    std::deque<Item> entries;
    uint64_t arrived = 0, acted = 0, cleared = 0;
    std::map<std::string, uint64_t> looked;  // per key: numbers examined
};

}  // namespace simline

#endif
