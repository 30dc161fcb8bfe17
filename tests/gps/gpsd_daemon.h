// SPDX-License-Identifier: MIT
// Debian's gpsd for tests: started by the test on 127.0.0.1 at a free port
// of its own (-N in the foreground, -n reading its devices at once), and
// never left running. gpsd runs under a small shell that holds a pipe from
// the test: when the test ends, however it ends, the pipe closes and the
// shell kills gpsd (gpsd drops its privileges, which clears a
// parent-death signal, so the pipe is what ties it to the test).
#ifndef TESTS_GPS_GPSD_DAEMON_H
#define TESTS_GPS_GPSD_DAEMON_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// For a child of the test (as ChildProcess's before_exec): it is killed
// when the test ends, also when the test aborts (a sanitizer's report)
// before its destructors run.
inline bool die_with_test() { return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0; }

// The gpsd program, or "" when it is not installed.
inline std::string gpsd_program() {
    for (const char* p : {"/usr/sbin/gpsd", "/usr/bin/gpsd", "/sbin/gpsd"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

// A TCP port on 127.0.0.1 that nothing listens on just now.
inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// True when something accepts connections at 127.0.0.1:port.
inline bool port_answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

class GpsdDaemon {
public:
    GpsdDaemon() = default;
    ~GpsdDaemon() { stop(); }
    GpsdDaemon(const GpsdDaemon&) = delete;
    GpsdDaemon& operator=(const GpsdDaemon&) = delete;

    // Starts gpsd on the devices at a free port (or at `port`); true once it
    // accepts connections. Another test may take a free port first, so a
    // gpsd that could not listen is started again on another.
    bool start(const std::vector<std::string>& devices, int port = 0) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = port > 0 ? port : free_port();
            if (port_ > 0 && launch(devices) && wait_listening())
                return true;
            stop();
        }
        return false;
    }

    int port() const { return port_; }
    std::string address() const { return "gpsd://127.0.0.1:" + std::to_string(port_); }
    pid_t gpsd_pid() const { return gpsd_; }

    // gpsd killed outright (SIGKILL), as a daemon that crashes goes.
    void kill_gpsd() {
        if (gpsd_ > 0)
            kill(gpsd_, SIGKILL);
        stop();
    }

    // Ends gpsd and its shell, and waits for both.
    void stop() {
        if (hold_ >= 0)
            close(hold_);  // the shell kills gpsd and waits for it
        hold_ = -1;
        if (shell_ > 0) {
            for (int i = 0; i < 500 && waitpid(shell_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(shell_, nullptr, WNOHANG) == 0) {
                kill(gpsd_, SIGKILL);
                kill(shell_, SIGKILL);
                waitpid(shell_, nullptr, 0);
            }
        }
        shell_ = gpsd_ = -1;
    }

private:
    bool launch(const std::vector<std::string>& devices) {
        const std::string gpsd = gpsd_program();
        int hold[2], pid[2];
        if (gpsd.empty() || pipe2(hold, O_CLOEXEC) != 0)
            return false;
        if (pipe2(pid, O_CLOEXEC) != 0) {
            close(hold[0]);
            close(hold[1]);
            return false;
        }
        // gpsd's own stderr goes to the test's, for the log of a failure.
        const char* script =
            "gpsd=$1; port=$2; shift 2; \"$gpsd\" -N -n -S \"$port\" \"$@\" </dev/null >/dev/null & "
            "echo $! >&3; exec 3>&-; read _; kill $! 2>/dev/null; wait";
        std::vector<std::string> args = {"/bin/sh", "-c", script, "sh", gpsd, std::to_string(port_)};
        args.insert(args.end(), devices.begin(), devices.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        shell_ = fork();
        if (shell_ == 0) {
            dup2(hold[0], 0);
            dup2(pid[1], 3);
            execv("/bin/sh", argv.data());
            _exit(127);
        }
        close(hold[0]);
        close(pid[1]);
        hold_ = hold[1];
        char text[32] = {};
        ssize_t n = shell_ > 0 ? read(pid[0], text, sizeof text - 1) : -1;
        close(pid[0]);
        gpsd_ = n > 0 ? std::atoi(text) : -1;
        return gpsd_ > 0;
    }

    // gpsd is the shell's child, not ours: a gpsd that ended is a zombie
    // until the shell reaps it.
    static bool alive(pid_t pid) {
        char path[64], stat[512] = {};
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        FILE* f = std::fopen(path, "r");
        if (f == nullptr)
            return false;
        const size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        const char* close_paren = std::strrchr(stat, ')');
        return n > 0 && close_paren != nullptr && close_paren[1] == ' ' && close_paren[2] != 'Z';
    }

    bool wait_listening() {
        for (int i = 0; i < 1000; ++i) {
            if (port_answers(port_))
                return true;
            if (!alive(gpsd_))
                return false;  // it ended (the port was taken after all)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int port_ = -1;
    int hold_ = -1;
    pid_t shell_ = -1;
    pid_t gpsd_ = -1;
};

#endif
