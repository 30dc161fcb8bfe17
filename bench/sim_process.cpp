// SPDX-License-Identifier: MIT
#include "sim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Runs the simulated controller in a forked child that is steered over two pipes. The child
// reports its device path ended by a zero byte, waits for 'g', runs the script, answers 'd' and
// serves on until its command pipe reaches end of file. So go() has to come before wait_done(),
// and closing to_child in the destructor is what tells the child to finish.
bool read_byte(int fd, char* c) {
    for (;;) {
        ssize_t n = ::read(fd, c, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

void write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// The child: serve until the parent says go, run the script, report, then
// serve until the parent closes its end of the command pipe.
[[noreturn]] void run_child(int commands, int reports, const SimProcess::Script& script) {
    int status = 1;
    {
        telksim::Controller sim;
        if (sim.start() == 0) {
            std::string path = sim.path();
            // The extra byte is the terminating zero, which ends the constructor's read loop.
            write_all(reports, path.c_str(), path.size() + 1);
            char c;
            if (read_byte(commands, &c) && c == 'g') {
                if (script)
                    script(sim);
                write_all(reports, "d", 1);
                while (read_byte(commands, &c)) {
                }
            }
            sim.stop();
            status = 0;
        } else {
            // A lone zero byte is an empty path, so the constructor returns at once and path()
            // stays empty.
            write_all(reports, "", 1);
        }
    }
    // Leaves without flushing the stdio buffers inherited through fork, which would print the
    // parent's pending output twice. The block above has already destroyed sim.
    _exit(status);
}

}  // namespace

SimProcess::SimProcess(Script script) {
    int down[2], up[2];
    if (pipe(down) != 0)
        return;
    if (pipe(up) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return;
    }
    child = fork();
    if (child == 0) {
        ::close(down[1]);
        ::close(up[0]);
        run_child(down[0], up[1], script);
    }
    ::close(down[0]);
    ::close(up[1]);
    // With the child's ends closed in the parent, the loop below meets end of file if the child
    // dies before reporting.
    to_child = down[1];
    from_child = up[0];
    if (child < 0)
        return;
    char c;
    while (read_byte(from_child, &c) && c != '\0')
        device.push_back(c);
}

SimProcess::~SimProcess() {
    if (to_child >= 0)
        ::close(to_child);  // the child stops serving and exits
    if (from_child >= 0)
        ::close(from_child);
    if (child > 0) {
        int status = 0;
        // Allows 300 waits of 10 ms, about 3 s, for the child to exit by itself before it is
        // killed.
        for (int i = 0; i < 300; ++i) {
            if (waitpid(child, &status, WNOHANG) == child)
                return;
            usleep(10000);
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

void SimProcess::go() {
    write_all(to_child, "g", 1);
}

bool SimProcess::wait_done(int timeout_ms) {
    struct pollfd p = {from_child, POLLIN, 0};
    // poll also wakes when the child has gone; the read then fails and the result is false.
    if (poll(&p, 1, timeout_ms) != 1)
        return false;
    char c;
    return read_byte(from_child, &c) && c == 'd';
}
