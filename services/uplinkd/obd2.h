// SPDX-License-Identifier: MIT
// OBD-II service 01 PIDs asked at the plan's periods. On a channel in plain
// CAN mode a request is the single frame 02 01 PID to the functional
// address 0x7DF, and the engine controllers answer from 0x7E8 to 0x7EF; on
// a channel in OBD-II mode (29-bit identifiers) the controller frames the
// library's OBD-II messages itself, from the tester (0xF1) to the
// functional address (0x33).
//
// The poller keeps the pace: at most one request of a PID waits for its
// answer, for kTimeoutMs; the next goes a period after the answer, so two
// answers are always a period apart. A PID that does not answer is asked
// again after a pause that doubles up to kSilentPauseMs, and its going
// silent and answering again are each one log line.
#ifndef UPLINKD_OBD2_H
#define UPLINKD_OBD2_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "telk.h"

namespace uplinkd {

struct Obd2Answer {
    uint8_t pid = 0;
    const uint8_t* data = nullptr;  // the bytes after 41 and the PID
    size_t length = 0;
};

// The request for pid on channel, as a CAN frame and as an OBD-II message.
telk_can_message_t obd2_can_request(uint8_t channel, uint8_t pid);
telk_obd2_message_t obd2_message_request(uint8_t channel, uint8_t pid);
// A positive service 01 answer in a CAN frame or an OBD-II message; false
// for anything else (other identifiers, services, negative answers).
bool obd2_can_answer(const telk_can_message_t& frame, Obd2Answer& out);
bool obd2_message_answer(const telk_obd2_message_t& message, Obd2Answer& out);

class Obd2Poller {
public:
    static constexpr int64_t kTimeoutMs = 1000;
    static constexpr int64_t kSilentPauseMs = 30000;

    struct Pid {
        uint8_t pid;
        double every;    // seconds
        std::string as;  // the value's name in the records
    };
    explicit Obd2Poller(std::vector<Pid> pids);

    bool empty() const { return pids_.empty(); }
    // A session begins: nothing waits for an answer, every PID is due.
    void restart(int64_t now_ms);
    // The PIDs to ask now, each marked as waiting for its answer; requests
    // unanswered for kTimeoutMs count as missed first.
    std::vector<uint8_t> due(int64_t now_ms);
    // A request that could not be sent counts as missed at once.
    void failed(uint8_t pid, int64_t now_ms);
    // An answer to a waiting request: its name and value; false for one
    // nobody waits for (another tester's, a second controller's) or one
    // the signals library cannot decode.
    bool answer(const Obd2Answer& a, int64_t now_ms, std::string& as, double& value);

private:
    struct State {
        Pid p;
        int64_t next = 0;
        int64_t asked = -1;  // when the waiting request went, -1: none waits
        int misses = 0;
        bool silent = false;  // reported as not answering
    };
    void miss(State& s, int64_t at);
    State* find(uint8_t pid);
    std::vector<State> pids_;
};

}  // namespace uplinkd

#endif
