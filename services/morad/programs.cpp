// SPDX-License-Identifier: MIT
#include "programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace morad {

pid_t start_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    std::string* error) {
    if (argv.empty()) {
        *error = "no program given";
        return -1;
    }
    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls are allowed (morad has threads).
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The service manager's variables are morad's own: a hook must not
    // speak for morad to it.
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string v = *e;
        if (v.rfind("NOTIFY_SOCKET=", 0) != 0 && v.rfind("WATCHDOG_", 0) != 0 && v.rfind("LISTEN_", 0) != 0)
            env.push_back(*e);
    }
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (null_fd >= 0)
            ::dup2(null_fd, 0);
        ::dup2(2, 1);
        // An ignored signal stays ignored across exec (morad ignores
        // SIGPIPE): the program gets every signal as it would from a shell.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &plain, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(args[0], args.data(), env.data());
        ::_exit(127);
    }
    int saved = errno;
    if (null_fd >= 0)
        ::close(null_fd);
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(saved);
        return -1;
    }
    // Also from here, so that kill_program() finds the group at once.
    ::setpgid(pid, pid);
    return pid;
}

void kill_program(pid_t pid) {
    if (pid > 0 && ::kill(-pid, SIGKILL) != 0)
        ::kill(pid, SIGKILL);
}

bool program_ended(pid_t pid, int* status) {
    int w = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &w, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r != pid)
        return false;
    *status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    return true;
}

int run_program(const std::vector<std::string>& argv, double limit_seconds, std::string* error) {
    pid_t pid = start_program(argv, {}, error);
    if (pid < 0)
        return -1;
    int status = 0;
    const timespec pause{0, 5 * 1000 * 1000};
    for (double waited = 0; waited < limit_seconds; waited += 0.005) {
        if (program_ended(pid, &status)) {
            if (status == 127)
                *error = argv[0] + ": could not be run";
            return status;
        }
        ::nanosleep(&pause, nullptr);
    }
    kill_program(pid);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = argv[0] + ": still running after " + std::to_string(int(limit_seconds)) + " s; killed";
    return -1;
}

std::string command_text(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace morad
