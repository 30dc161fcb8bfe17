// SPDX-License-Identifier: MIT
#include "pty_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exec_failure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Forks a program onto a new pseudo-terminal and keeps the master side, through which keys go in
// and output comes back. Reading happens in pump, which appends to output_; expect_any searches
// that from cursor_, and wait_exit pumps while it polls for the child's end. Both waits fix a
// deadline once and work from the time left, never below 0, so many short reads do not stretch a
// timeout. Once closed_ is set no more is read, and pid_ is positive only while a child is still
// to be reaped.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// SIGKILL cannot be caught or ignored, and the waitpid after it leaves no zombie.
PtyProcess::~PtyProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

bool PtyProcess::spawn(const std::vector<std::string>& argv) {
    // Everything the child needs is prepared before the fork: the parent has
    // threads, so the child only calls exec.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A terminal type "clear" knows, whatever the test runner was given.
    std::vector<std::string> env_strings = {"TERM=xterm"};
    // An inherited TERM is dropped, since with two entries it would be unclear which one the
    // program sees.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).compare(0, 5, "TERM=") != 0)
            env_strings.push_back(*e);
    std::vector<char*> env;
    for (const std::string& e : env_strings)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = 120;

    // The test's own standard error: the child's is the terminal.
    const int test_err = fcntl(2, F_DUPFD_CLOEXEC, 3);
    pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
    if (pid < 0) {
        close(test_err);
        return false;
    }
    if (pid == 0) {
        // execve returns only on failure, and by then descriptor 2 is the new terminal, hence the
        // saved test_err.
        execve(args[0], args.data(), env.data());
        child_cannot_run(test_err, args[0]);
    }
    close(test_err);
    pid_ = pid;
    return true;
}

void PtyProcess::type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

bool PtyProcess::pump(int timeout_ms) {
    if (closed_)
        return false;
    struct pollfd p = {master_, POLLIN, 0};
    // A timeout also returns true: it means still open, not that bytes came, so callers keep their
    // own deadline.
    int rc = poll(&p, 1, timeout_ms);
    if (rc <= 0)
        return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    closed_ = true;  // EIO: every holder of the terminal's other side is gone
    return false;
}

int PtyProcess::expect_any(const std::vector<std::string>& texts, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t best = std::string::npos;
        int found = -1;
        // The earliest match wins, not the first in the list: for "ab" and "xa" in "xab", "xa" at
        // 0 beats "ab" at 1, and 1 is returned.
        for (size_t i = 0; i < texts.size(); ++i) {
            size_t at = output_.find(texts[i], cursor_);
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                found = static_cast<int>(i);
            }
        }
        if (found >= 0) {
            cursor_ = best + texts[found].size();
            return found;
        }
        // Checked after the search, so text already collected is found even with a timeout of 0.
        int left = remaining_ms(deadline);
        if (left == 0 || !pump(left))
            return -1;
    }
}

bool PtyProcess::expect(const std::string& text, int timeout_ms) {
    return expect_any({text}, timeout_ms) == 0;
}

int PtyProcess::wait_exit(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
        int status;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Keeps the destructor from signalling a reaped process id; later calls return the
            // stored status_.
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        int left = remaining_ms(deadline);
        if (left == 0)
            return -1;
        // Keep reading, so a program that prints while ending never blocks
        // on a full terminal; the short poll bounds the wait for its exit.
        if (!pump(left < 20 ? left : 20))
            usleep(1000);
    }
    // Collect what the program printed last.
    while (!closed_) {
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
        pump(0);
    }
    return status_;
}

size_t count_of(const std::string& s, const std::string& text) {
    size_t n = 0;
    // Matches do not overlap: "aa" counts once in "aaa". The text must not be empty, or the search
    // would never advance.
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size()))
        ++n;
    return n;
}
