// SPDX-License-Identifier: MIT
#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace svc {

namespace {
std::atomic<int> level{LOG_INFO};
}

void set_log_level(int priority) { level = priority; }

void log(int priority, const char* format, ...) {
    if (priority > level.load()) return;
    char line[1024];
    int head = std::snprintf(line, sizeof line, "<%d>", priority);
    va_list args;
    va_start(args, format);
    int body = std::vsnprintf(line + head, sizeof line - head - 1, format, args);
    va_end(args);
    size_t len = head + (body < 0 ? 0 : body);
    if (len > sizeof line - 2) len = sizeof line - 2;  // cut, but keep the newline
    line[len++] = '\n';
    // One write per line: stderr is unbuffered, but a write(2) of a whole
    // line keeps concurrent messages apart.
    ssize_t ignored = ::write(STDERR_FILENO, line, len);
    (void)ignored;
}

}  // namespace svc
