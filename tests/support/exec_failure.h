// SPDX-License-Identifier: MIT
// What a test's child process says when it cannot run its program, instead
// of a bare exit status 127: the program's path and the reason.
#ifndef TESTS_EXEC_FAILURE_H
#define TESTS_EXEC_FAILURE_H

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Writes "cannot run PATH: REASON" (errno as the failed call left it, or
// what) to fd and ends the child with status. Only write(2) and _exit(2):
// the parent may have had other threads when it forked.
[[noreturn]] inline void child_cannot_run(int fd, const char* path, const char* what = nullptr,
                                          int status = 127) {
    const char* reason = what ? what : std::strerror(errno);
    for (const char* part : {"cannot run ", path, ": ", reason, "\n"}) {
        ssize_t w = ::write(fd, part, std::strlen(part));
        (void)w;
    }
    ::_exit(status);
}

#endif
