// SPDX-License-Identifier: MIT
// A program run by a test as a child process with its standard output on a
// pipe: read it line by line, signal it, wait for its exit status.
#ifndef TESTS_CHILD_PROGRAM_H
#define TESTS_CHILD_PROGRAM_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exec_failure.h"

class ChildProgram {
public:
    // args[0] is the program's path.
    explicit ChildProgram(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            child_cannot_run(2, argv[0]);
        }
        ::close(fds[1]);
        out = ::fdopen(fds[0], "r");
    }
    ~ChildProgram() {
        if (pid > 0 && status < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out)
            std::fclose(out);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The next output line without its line end ("" at the end).
    std::string line() {
        std::string s;
        next(&s);
        return s;
    }
    // Every further line up to the end of the output.
    std::vector<std::string> rest() {
        std::vector<std::string> lines;
        std::string s;
        while (next(&s))
            lines.push_back(s);
        return lines;
    }
    // Its exit status, or 128 + the signal that ended it.
    int wait() {
        int w;
        if (::waitpid(pid, &w, 0) == pid)
            status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
        return status;
    }
    void signal(int s) { ::kill(pid, s); }

    pid_t pid = -1;
    int status = -1;
    FILE* out = nullptr;

private:
    bool next(std::string* s) {
        char buf[512];
        s->clear();
        if (!out || !std::fgets(buf, sizeof buf, out))
            return false;
        *s = buf;
        if (!s->empty() && s->back() == '\n')
            s->pop_back();
        return true;
    }
};

#endif
