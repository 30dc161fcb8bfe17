// SPDX-License-Identifier: MIT
// Control mode: the channel's traffic counters as this client has seen
// them, every MS milliseconds after "< statistics MS >" (0 stops them).
#include "session.h"

#include <cstdio>

namespace telkd {
namespace scd {

bool control_command(Session& s, Args& args, Clock::time_point now) {
    if (args.verb() != "statistics") return false;
    uint32_t ms;
    std::string error;
    if (!args.decimal(ms, error) || !args.end(error)) {
        s.out.error(error);
        return true;
    }
    s.control.interval_ms = ms;
    s.control.next = now + std::chrono::milliseconds(ms);
    return true;
}

Clock::time_point control_deadline(const Session& s) {
    return s.control.interval_ms && s.mode == Mode::control ? s.control.next : Clock::time_point::max();
}

void control_timers(Session& s, Clock::time_point now) {
    if (!s.control.interval_ms || s.mode != Mode::control || now < s.control.next) return;
    // A client that does not read gets no more reports, not a growing
    // pile of them.
    if (s.out.bytes() >= output_high) {
        s.control.next = now + std::chrono::milliseconds(s.control.interval_ms);
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "< stat %llu %llu %llu %llu >",
                  static_cast<unsigned long long>(s.counters.rx_bytes),
                  static_cast<unsigned long long>(s.counters.rx_packets),
                  static_cast<unsigned long long>(s.counters.tx_bytes),
                  static_cast<unsigned long long>(s.counters.tx_packets));
    s.out.message(text);
    // The next report an interval after this one, not after the missed
    // ones: a late server sends one, not a burst.
    s.control.next += std::chrono::milliseconds(s.control.interval_ms);
    if (s.control.next <= now) s.control.next = now + std::chrono::milliseconds(s.control.interval_ms);
}

}  // namespace scd
}  // namespace telkd
