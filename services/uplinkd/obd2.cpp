// SPDX-License-Identifier: MIT
#include "obd2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "log.h"
#include "telksig.h"

namespace uplinkd {

namespace {

constexpr uint8_t kService = 0x01, kPositive = 0x41;
constexpr uint32_t kFunctional = 0x7DF, kFirstAnswer = 0x7E8, kLastAnswer = 0x7EF;
constexpr uint8_t kFunctionalFormat = 0xDB, kPhysicalFormat = 0xDA;
constexpr uint8_t kFunctionalTarget = 0x33, kTester = 0xF1;
constexpr uint8_t kPriority = 6;

bool positive(const uint8_t* b, size_t n, Obd2Answer& out) {
    if (n < 2 || b[0] != kPositive)
        return false;
    out.pid = b[1];
    out.data = b + 2;
    out.length = n - 2;
    return true;
}

}  // namespace

telk_can_message_t obd2_can_request(uint8_t channel, uint8_t pid) {
    telk_can_message_t f;
    std::memset(&f, 0, sizeof f);
    f.channel = channel;
    f.id = kFunctional;
    f.length = 8;
    f.data[0] = 2;  // a single frame of two bytes
    f.data[1] = kService;
    f.data[2] = pid;
    return f;
}

telk_obd2_message_t obd2_message_request(uint8_t channel, uint8_t pid) {
    telk_obd2_message_t m;
    std::memset(&m, 0, sizeof m);
    m.channel = channel;
    m.format = kFunctionalFormat;
    m.target = kFunctionalTarget;
    m.source = kTester;
    m.priority = kPriority;
    m.length = 2;
    m.data[0] = kService;
    m.data[1] = pid;
    return m;
}

bool obd2_can_answer(const telk_can_message_t& f, Obd2Answer& out) {
    if (f.extended || f.remote || f.id < kFirstAnswer || f.id > kLastAnswer || f.length < 1)
        return false;
    // A single frame: its first byte counts the bytes that follow.
    const size_t pci = f.data[0];
    if (pci < 2 || pci > 7 || pci + 1 > static_cast<size_t>(std::min<int>(f.length, 8)))
        return false;
    return positive(f.data + 1, pci, out);
}

bool obd2_message_answer(const telk_obd2_message_t& m, Obd2Answer& out) {
    if (m.format != kPhysicalFormat || m.target != kTester || m.length < 0)
        return false;
    return positive(m.data, static_cast<size_t>(std::min<int32_t>(m.length, 64)), out);
}

Obd2Poller::Obd2Poller(std::vector<Pid> pids) {
    for (Pid& p : pids)
        pids_.push_back(State{std::move(p)});
}

void Obd2Poller::restart(int64_t now_ms) {
    for (State& s : pids_) {
        s.next = now_ms;
        s.asked = -1;
    }
}

Obd2Poller::State* Obd2Poller::find(uint8_t pid) {
    for (State& s : pids_)
        if (s.p.pid == pid)
            return &s;
    return nullptr;
}

void Obd2Poller::miss(State& s, int64_t at) {
    s.asked = -1;
    ++s.misses;
    const double period = s.p.every * 1000;
    const double pause = std::min(period * std::ldexp(1.0, std::min(s.misses - 1, 20)), double(kSilentPauseMs));
    s.next = at + static_cast<int64_t>(std::max(period, pause));
    if (!s.silent)
        svc::log(LOG_WARNING, "vehicle bus: OBD-II PID 0x%02X (%s) does not answer; asking again less often",
                 s.p.pid, s.p.as.c_str());
    s.silent = true;
}

std::vector<uint8_t> Obd2Poller::due(int64_t now_ms) {
    std::vector<uint8_t> ask;
    for (State& s : pids_) {
        if (s.asked >= 0 && now_ms - s.asked >= kTimeoutMs)
            miss(s, s.asked + kTimeoutMs);
        if (s.asked < 0 && now_ms >= s.next) {
            s.asked = now_ms;
            ask.push_back(s.p.pid);
        }
    }
    return ask;
}

void Obd2Poller::failed(uint8_t pid, int64_t now_ms) {
    if (State* s = find(pid))
        miss(*s, now_ms);
}

bool Obd2Poller::answer(const Obd2Answer& a, int64_t now_ms, std::string& as, double& value) {
    State* s = find(a.pid);
    telksig_obd2_value v;
    if (!s || s->asked < 0 || telksig_obd2_pid(a.pid, a.data, a.length, &v) != TELKSIG_OK)
        return false;
    s->asked = -1;
    s->misses = 0;
    s->next = now_ms + static_cast<int64_t>(s->p.every * 1000);
    if (s->silent)
        svc::log(LOG_INFO, "vehicle bus: OBD-II PID 0x%02X (%s) answers", s->p.pid, s->p.as.c_str());
    s->silent = false;
    as = s->p.as;
    value = v.value;
    return true;
}

}  // namespace uplinkd
