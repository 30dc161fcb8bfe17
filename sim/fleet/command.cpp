// SPDX-License-Identifier: MIT
#include "command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

namespace fleet {

namespace {

std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Every signal at its default and unblocked: the child is not fleet-sim.
void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        signal(s, SIG_DFL);
}

}  // namespace

int run_command(const std::vector<std::string>& args, const std::string& input, std::string* output) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return 127;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return 127;
    }
    std::vector<char*> argv = argv_of(args);
    const pid_t pid = fork();
    if (pid == 0) {
        reset_signals();
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return 127;
    }
    // The input is small (a batch of commands); a child that does not
    // read it gets EPIPE, not fleet-sim a SIGPIPE (it is blocked or
    // ignored by the caller's signal handling; MSG_NOSIGNAL is for sockets).
    size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(in[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            // Only the start is kept: an error message, not a flood.
            if (text.size() < 64 * 1024)
                text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The platform library's machine-wide locks have fixed names (files
// /tmp/.NAME-lock, semaphores in /dev/shm): a box's morad gets folders of
// its own, so the boxes' controllers, and any other program on the machine
// using the library, never meet. A mount namespace of the box's own, a new
// /dev/shm and a new /tmp into which the folders at the top of the
// machine's /tmp are bound back (the run's folder and the kit may live
// there). Called in the child, before exec.
bool private_lock_folders() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return false;
    std::vector<std::string> folders;
    if (DIR* d = opendir("/tmp")) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            if (name != "." && name != ".." && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode))
                folders.push_back(name);
        }
        closedir(d);
    }
    // The machine's /tmp stays reachable through this descriptor once the
    // new one covers it.
    const int old_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_tmp < 0 || mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return false;
    for (const std::string& name : folders) {
        const std::string target = "/tmp/" + name;
        const std::string source = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + name;
        if (mkdir(target.c_str(), 0700) != 0)
            return false;
        // A folder removed since the listing is simply not there.
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 && errno != ENOENT)
            return false;
    }
    close(old_tmp);
    return true;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& log, const std::string& netns,
            bool own_locks) {
    std::vector<char*> argv = argv_of(args);
    const pid_t pid = fork();
    if (pid == 0) {
        reset_signals();
        // Only the network is the namespace's: the program sees this
        // machine's files as they are (box-sim makes its own mount namespace).
        if (!netns.empty()) {
            const int ns = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                _exit(126);
            close(ns);
        }
        if (own_locks && !private_lock_folders())
            _exit(126);
        setpgid(0, 0);
        const int fd = log.empty() ? open("/dev/null", O_WRONLY) : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
        const int null = open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (null >= 0)
            dup2(null, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

void end_program(pid_t pid, int sig, int grace_ms) {
    if (pid <= 0)
        return;
    // The program itself first, so it can end what it started in order;
    // its whole group when it does not end in time.
    kill(pid, sig);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    int status;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

double process_cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The fields after the command's name (which may hold spaces): utime
    // and stime are the 14th and 15th of the line.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long process_rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace fleet
