// SPDX-License-Identifier: MIT
// A program of the build run as a child process, with its standard output
// and standard error captured through pipes.
#ifndef TESTS_TOOLS_CHILD_PROCESS_H
#define TESTS_TOOLS_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "exec_failure.h"

class ChildProcess {
public:
    // Starts TELK_BIN_DIR/program (or program, a full path) with the arguments; pid() is -1 on failure.
    // before_exec, if given, runs in the child first (from a process with one
    // thread); when it answers false the child exits with status 125.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 bool (*before_exec)() = nullptr) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        std::string path = program[0] == '/' ? program : std::string(TELK_BIN_DIR) + "/" + program;
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        child = fork();
        if (child == 0) {
            // The test's own standard error, where ctest shows the reason
            // even when the test does not print what the child wrote.
            const int test_err = fcntl(2, F_DUPFD_CLOEXEC, 3);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (before_exec && !before_exec())
                child_cannot_run(test_err, path.c_str(), "the set-up before running it failed", 125);
            execv(path.c_str(), argv.data());
            child_cannot_run(test_err, path.c_str());
        }
        close(out[1]);
        close(err[1]);
        out_fd = out[0];
        err_fd = err[0];
    }
    ~ChildProcess() {
        if (child > 0 && status < 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (out_fd >= 0)
            close(out_fd);
        if (err_fd >= 0)
            close(err_fd);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return child; }
    void signal(int sig) { kill(child, sig); }

    // Reads what the child wrote until standard error contains `text` or
    // the time is up; true if it appeared.
    bool wait_stderr(const std::string& text, int timeout_ms) {
        return pump_until([&] { return err.find(text) != std::string::npos; }, timeout_ms);
    }

    // Like wait_stderr, until `text` appeared at least `times` times.
    bool wait_stderr_times(const std::string& text, size_t times, int timeout_ms) {
        return pump_until(
            [&] {
                size_t n = 0;
                for (size_t at = 0; n < times && (at = err.find(text, at)) != std::string::npos; ++at)
                    ++n;
                return n >= times;
            },
            timeout_ms);
    }

    // Waits for the child's exit, collecting its output; the exit status,
    // or -1 if it did not end in time (it is then killed) or was killed.
    int wait_exit(int timeout_ms) {
        pump_until([] { return false; }, timeout_ms);
        if (status < 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            status = 1000;
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Reads what the child wrote until standard output contains `text` or
    // the time is up; true if it appeared.
    bool wait_stdout(const std::string& text, int timeout_ms) {
        return pump_until([&] { return out.find(text) != std::string::npos; }, timeout_ms);
    }

    // Reads what the child wrote until standard output holds `lines` lines.
    bool wait_stdout_lines(size_t lines, int timeout_ms) {
        size_t counted = 0, scanned = 0;
        return pump_until(
            [&] {
                for (; scanned < out.size(); ++scanned)
                    counted += out[scanned] == '\n';
                return counted >= lines;
            },
            timeout_ms);
    }

    const std::string& out_text() const { return out; }
    const std::string& err_text() const { return err; }

    // The lines of standard output.
    std::vector<std::string> out_lines() const {
        std::vector<std::string> lines;
        size_t start = 0, end;
        while ((end = out.find('\n', start)) != std::string::npos) {
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

private:
    // Collects output until done() or the child has exited and both pipes
    // are drained, or the time is up.
    template <typename Done>
    bool pump_until(Done done, int timeout_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (status < 0 && waitpid(child, &status, WNOHANG) != child)
                status = -1;
            bool exited = status >= 0;
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return false;
            pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
            int n = poll(fds, 2, exited ? 0 : (left < 20 ? left : 20));
            bool got = false;
            got |= n > 0 && drain(fds[0], out_fd, &out);
            got |= n > 0 && drain(fds[1], err_fd, &err);
            if (exited && !got)
                return done();
        }
        return true;
    }

    static bool drain(const pollfd& p, int fd, std::string* to) {
        if (!(p.revents & (POLLIN | POLLHUP)))
            return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        to->append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t child = -1;
    int out_fd = -1, err_fd = -1;
    int status = -1;
    std::string out, err;
};

#endif
