// SPDX-License-Identifier: MIT
#include "progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace fleet {

namespace {
const auto kEvery = std::chrono::seconds(3);
}

Progress::Progress(int fd) : fd_(fd), tty_(isatty(fd) == 1) {}

void Progress::update(int64_t online, int64_t boxes, int64_t records, int64_t backlog) {
    if (!tty_)
        return;
    const Clock::time_point now = Clock::now();
    if (written_ && now - last_ < kEvery)
        return;
    const double secs = written_ ? std::chrono::duration<double>(now - last_).count() : 0;
    const double rate = secs > 0 ? static_cast<double>(records - last_records_) / secs : 0;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "\r\033[Kboxes up %" PRId64 "/%" PRId64 ", %.0f records/s, backlog %" PRId64,
                                online, boxes, rate, backlog);
    if (n > 0 && write(fd_, line, static_cast<size_t>(n)) < 0)
        tty_ = false;
    written_ = true;
    last_ = now;
    last_records_ = records;
}

void Progress::finish() {
    if (tty_ && written_ && write(fd_, "\r\033[K", 4) < 0)
        tty_ = false;
}

}  // namespace fleet
