// SPDX-License-Identifier: MIT
// Helpers for the bus tests: a session on the simulated controller, a way to
// answer the next request with a reply of the test's choosing, and waiting
// for received records.
#ifndef TESTS_BUS_SUPPORT_H
#define TESTS_BUS_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_session.h"
#include "telk.h"
#include "telk_commander.h"
#include "telk_sim.h"

using telksim::Bytes;

class BusSession : public SimSession {
protected:
    // Answers the next request of type `request_type` with `reply` instead
    // of the controller's own answer (the controller stays silent meanwhile).
    void answer_next_with(uint8_t request_type, const Bytes& reply) {
        answer_next_with(request_type, std::vector<Bytes>{reply});
    }
    // The same with several replies, back to back, in this order.
    void answer_next_with(uint8_t request_type, const std::vector<Bytes>& replies) {
        sim.set_silent(true);
        sim.on_host_frame([this, request_type, replies](const Bytes& frame) {
            if (!frame.empty() && frame[0] == request_type)
                sim.send_payloads(replies);
        });
    }
    void answer_normally() {
        sim.on_host_frame(nullptr);
        sim.set_silent(false);
    }
    // The next request of this type the host sent (empty if none within 1 s).
    Bytes sent(uint8_t type) {
        Bytes out;
        sim.wait_host_frame(type, &out, 1000);
        return out;
    }
};

// Polls `done` until it holds or `ms` pass.
inline bool eventually(const std::function<bool()>& done, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads one record, waiting up to `ms` for it to arrive.
template <typename T>
int read_within(int (*read)(T*), T* out, int ms = 3000) {
    int rc = TELK_ERR_QUEUE_EMPTY;
    eventually([&] { return (rc = read(out)) != TELK_ERR_QUEUE_EMPTY; }, ms);
    return rc;
}

#endif
