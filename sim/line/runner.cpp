// SPDX-License-Identifier: MIT
// The --run child (see runner.h).
#include "runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device_dir.h"
#include "fixed_path.h"
#include "private_tmp.h"

namespace simline {

namespace {

// The executable a command name stands for, searched as execvp would, but
// before the fork (the search allocates). "" when there is none.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            return "";
        from = colon + 1;
    }
}

// What a child that could not exec tells its parent through the pipe. The
// reason is a string literal: the same address in both processes.
struct ChildFailure {
    const char* reason;
    int error;
};

[[noreturn]] void child_fails(int fd, const char* reason, int error) {
    ChildFailure f{reason, error};
    ssize_t w = ::write(fd, &f, sizeof f);
    (void)w;
    ::_exit(127);
}

// Reads what a child sent through the report pipe: true, with *f filled,
// when it failed; false when the pipe closed empty (it exec'd or exited).
bool child_failed(int fd, ChildFailure* f) {
    ssize_t got;
    do {
        got = ::read(fd, f, sizeof *f);
    } while (got < 0 && errno == EINTR);
    return got == ssize_t(sizeof *f);
}

}  // namespace

pid_t run_command(const RunRequest& request, const std::string& device, const sigset_t* mask, std::string* error) {
    auto failed = [&](const std::string& why) {
        if (error)
            *error = why;
        return pid_t(-1);
    };
    if (request.args.empty())
        return failed("no command to run");
    const std::string& shown = request.bind_over.empty() ? device : request.bind_over;
    std::vector<std::string> args;
    for (const std::string& a : request.args)
        args.push_back(a == "{}" ? shown : a);
    std::string program = find_program(args[0]);
    if (program.empty())
        return failed("cannot run " + args[0] + ": command not found");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const char* target = request.bind_over.empty() ? nullptr : request.bind_over.c_str();
    const char* source = device.c_str();
    std::vector<std::string> fixed;
    if (target)
        fixed.push_back(request.bind_over);
    for (const RunRequest::FixedDevice& d : request.also_bind)
        fixed.push_back(d.path);
    DeviceDirCover cover;
    std::string cover_error;
    const std::string not_started = request.also_bind.empty()
                                        ? " (device not bound over " + request.bind_over + "; the command was not started)"
                                        : " (devices not bound over their fixed paths; the command was not started)";
    if (!fixed.empty() && cover.prepare(fixed, &cover_error) != 0)
        return failed("cannot run " + args[0] + ": " + cover_error + not_started);
    const bool namespace_wanted = !fixed.empty();
    PrivateTmp tmp;
    const bool own_tmp = namespace_wanted && request.private_tmp;
    if (own_tmp)
        tmp.prepare();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return failed(std::string("cannot run ") + args[0] + ": pipe: " + std::strerror(errno));
    pid_t child = ::fork();
    if (child < 0) {
        int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        return failed(std::string("cannot run ") + args[0] + ": fork: " + std::strerror(saved));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to exec: the parent has
        // threads, whose locks may be held in this copy of the process.
        if (mask)
            ::sigprocmask(SIG_SETMASK, mask, nullptr);
        const char* reason = nullptr;
        if (namespace_wanted && (enter_private_mount_namespace(&reason) != 0 || cover.apply(&reason) != 0))
            child_fails(report[1], reason, errno);
        if (own_tmp && tmp.apply(&reason) != 0)
            child_fails(report[1], reason, errno);
        if (target && bind_over(target, source, &reason) != 0)
            child_fails(report[1], reason, errno);
        for (const RunRequest::FixedDevice& d : request.also_bind)
            if (bind_over(d.path.c_str(), d.device.c_str(), &reason) != 0)
                child_fails(report[1], reason, errno);
        ::execv(program.c_str(), argv.data());
        child_fails(report[1], "exec failed", errno);
    }
    ::close(report[1]);
    ChildFailure f{nullptr, 0};
    const bool child_gave_up = child_failed(report[0], &f);
    ::close(report[0]);
    if (child_gave_up) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::string why = std::string("cannot run ") + args[0] + ": " + f.reason + ": " + std::strerror(f.error);
        if (namespace_wanted)
            why += not_started;
        return failed(why);
    }
    return child;
}

int command_status(int wait_status, bool sent_sigterm) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    const int signal = WTERMSIG(wait_status);
    return sent_sigterm && signal == SIGTERM ? 0 : 128 + signal;
}

namespace {

// Binds `device` (or, when null, a cover) over `path` in the mount
// namespace of the command `pid`, from a forked child that joins it.
int bind_for_command(pid_t pid, const std::string& path, const char* device, std::string* error) {
    const std::string ns = "/proc/" + std::to_string(pid) + "/ns/";
    // As root the command's namespace is a mount namespace only; otherwise
    // it is owned by the command's user namespace, which is joined first.
    const int user_ns = ::geteuid() == 0 ? -1 : ::open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC);
    const int mount_ns = ::open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    auto done = [&](const std::string& why) {
        for (int fd : {user_ns, mount_ns, report[0], report[1]})
            if (fd >= 0)
                ::close(fd);
        if (!why.empty() && error)
            *error = why;
        return why.empty() ? 0 : -1;
    };
    if (mount_ns < 0 || (::geteuid() != 0 && user_ns < 0))
        return done("cannot open the namespaces of process " + std::to_string(pid) + ": " + std::strerror(errno));
    if (::pipe2(report, O_CLOEXEC) != 0)
        return done(std::string("pipe: ") + std::strerror(errno));
    // setns needs a process of one thread: a forked child, which makes only
    // async-signal-safe calls.
    pid_t child = ::fork();
    if (child < 0)
        return done(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        const char* reason = nullptr;
        if (join_private_mount_namespace(user_ns, mount_ns, &reason) != 0)
            child_fails(report[1], reason, errno);
        // Each bind lands on top of the one before: lifting one would show,
        // for a moment, what lies under it (the machine's own device).
        if ((device ? bind_over(path.c_str(), device, &reason) : cover_over(path.c_str(), &reason)) != 0)
            child_fails(report[1], reason, errno);
        ::_exit(0);
    }
    ::close(report[1]);
    report[1] = -1;
    ChildFailure f{nullptr, 0};
    const bool child_gave_up = child_failed(report[0], &f);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (child_gave_up)
        return done(path + ": " + f.reason + ": " + std::strerror(f.error));
    return done("");
}

}  // namespace

int cover_for_command(pid_t pid, const std::string& path, std::string* error) {
    return bind_for_command(pid, path, nullptr, error);
}

int rebind_for_command(pid_t pid, const std::string& path, const std::string& device, std::string* error) {
    return bind_for_command(pid, path, device.c_str(), error);
}

}  // namespace simline
