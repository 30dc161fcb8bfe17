// SPDX-License-Identifier: MIT
// The progress line: boxes up, records per second, backlog, rewritten in
// place every few seconds on a terminal; nothing at all when standard
// error is not one (a log, a pipe, a test).
#ifndef FLEET_PROGRESS_H
#define FLEET_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace fleet {

class Progress {
public:
    using Clock = std::chrono::steady_clock;
    explicit Progress(int fd = 2);
    bool shown() const { return tty_; }
    // Called often; writes at most one line every few seconds.
    void update(int64_t online, int64_t boxes, int64_t records, int64_t backlog);
    // Clears the line before the report.
    void finish();

private:
    int fd_;
    bool tty_;
    bool written_ = false;
    Clock::time_point last_{};
    int64_t last_records_ = 0;
};

}  // namespace fleet

#endif
