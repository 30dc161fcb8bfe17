// SPDX-License-Identifier: MIT
// The socketcand server's calls into the bus, on a thread of their own so
// that the poll loop never waits on the controller: a send may take a
// status round trip (a J1939 group) or wait for the controller's command
// lock, and reading a channel's error status is a round trip. The loop
// queues sends and takes their outcomes; the error status of the channels
// it names is read once a period and handed over the same way.
#ifndef TELKD_SOCKETCAND_SENDER_H
#define TELKD_SOCKETCAND_SENDER_H

#include "bus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace telkd {
namespace scd {

class Sender {
public:
    // wake: called (on the sender's thread) when outcomes wait.
    Sender(Bus& bus, std::function<void()> wake);
    ~Sender();  // stops
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void start();
    // Ends the thread; what is still queued is not sent.
    void stop();

    // Frames of all clients queued at most (with the outcomes not taken);
    // a client with this many of its own waiting is not read until some
    // went out.
    static constexpr size_t max_queued = 1024;
    static constexpr size_t max_queued_per_client = 64;

    struct Outcome {
        uint64_t client;
        CanFrame frame;
        bool cyclic;
        int status;  // the bus's send() status
    };
    // Queues a client's frame; false (nothing queued) when the queue is full.
    bool submit(uint64_t client, const CanFrame& frame, bool cyclic);
    // A client's frames queued or sent with their outcome not taken.
    size_t queued(uint64_t client) const;

    // The channels (bit per channel) whose error status is read, once per
    // period; 0: none.
    void watch_errors(unsigned channels);

    struct ErrorStatus {
        int channel;
        uint32_t status[4];
    };
    // Moves the outcomes and the statuses read since the last call.
    void take(std::vector<Outcome>& outcomes, std::vector<ErrorStatus>& errors);

private:
    struct Send {
        uint64_t client;
        CanFrame frame;
        bool cyclic;
    };
    void run();
    void read_errors(unsigned channels);

    Bus& bus_;
    std::function<void()> wake_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Send> queue_;
    std::map<uint64_t, size_t> per_client_;
    std::vector<Outcome> outcomes_;
    std::vector<ErrorStatus> errors_;
    unsigned watched_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace scd
}  // namespace telkd

#endif
