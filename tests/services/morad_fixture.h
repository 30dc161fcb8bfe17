// SPDX-License-Identifier: MIT
// morad as a child process of the test, against a simulated system
// controller in the test's process bound over /dev/ttyS0 in the test's
// private mount namespace (with private /tmp, which holds the test's
// folder: configuration, hooks, recorders standing for the shutdown
// command and the clock setter, the socket).
#ifndef TESTS_SERVICES_MORAD_FIXTURE_H
#define TESTS_SERVICES_MORAD_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "mora_line.h"
#include "mora_sim.h"

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A connection to morad's socket, one JSON line each way.
class Connection {
public:
    explicit Connection(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // A connection made elsewhere (connect_as.h).
    explicit Connection(int fd) : fd_(fd) {
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }
    // The next line without its line feed; "" at the end or after 10 s.
    std::string line() {
        size_t end;
        while ((end = buffer_.find('\n')) == std::string::npos) {
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return "";
            buffer_.append(chunk, size_t(n));
        }
        std::string l = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return l;
    }
    // True when morad ends the connection (within 10 s) with nothing more.
    bool ended() {
        char c;
        return buffer_.empty() && ::recv(fd_, &c, 1, 0) == 0;
    }
    std::string ask(const std::string& request) {
        send(request + "\n");
        return line();
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

class MoradTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.start(), 0);
        MORA_BIND_TTYS0(sim.device_path());
        char dir[] = "/tmp/morad-test.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        ::chmod(dir, 0755);
        folder = dir;
        hooks = folder + "/morad.d";
        ::mkdir(hooks.c_str(), 0755);
        socket = folder + "/morad.sock";
        events = folder + "/events";
        // The recorder stands for the shutdown command and the clock setter:
        // one line per call, with its arguments and the reason.
        write_file(folder + "/recorder",
                   "#!/bin/sh\necho \"$(basename \"$0\") $* reason=$MORAD_REASON\" >> " + events + "\n", 0755);
        ::symlink((folder + "/recorder").c_str(), (folder + "/poweroff").c_str());
        ::symlink((folder + "/recorder").c_str(), (folder + "/set-clock").c_str());
    }
    void TearDown() override {
        // Every run ends cleanly on SIGTERM (a sanitizer's report would
        // show here as another status).
        if (running) {
            EXPECT_EQ(stop(), 0) << morad->err_text();
        }
        mora_test::unbind_ttyS0();
        sim.stop();
        if (!folder.empty())
            (void)!std::system(("rm -rf " + folder).c_str());
    }

    // A hook that logs its name and reason, then runs `then` (shell).
    void hook(const std::string& name, const std::string& then = "") {
        write_file(hooks + "/" + name,
                   "#!/bin/sh\necho \"hook " + name + " $1 $MORAD_REASON\" >> " + events + "\n" + then + "\n", 0755);
    }

    // The configuration: the test's folder for everything, plus `extra`
    // (TOML tables; a table given there replaces the default one).
    std::string config(const std::string& extra = "") {
        std::string text;
        auto table = [&](const std::string& name, const std::string& body) {
            if (!contains(extra, "[" + name + "]"))
                text += "[" + name + "]\n" + body + "\n";
        };
        table("shutdown", "hooks = \"" + hooks + "\"\nhook_limit = 5\ncommand = [\"" + folder +
                              "/poweroff\", \"now\"]\ncommand_room = 5\n");
        table("watchdog", "timeout = 6\n");
        table("clock", "enabled = true\nsynchronized_command = [\"/bin/true\"]\nset_command = [\"" + folder + "/set-clock\"]\n");
        table("socket", "path = \"" + socket + "\"\ngroup = \"users\"\nadmin_group = \"staff\"\n");
        text += extra;
        std::string path = folder + "/morad.toml";
        write_file(path, text);
        return path;
    }

    // Starts morad and waits until it serves.
    ::testing::AssertionResult start(const std::string& extra = "") {
        morad.reset(new ChildProcess("morad", {"--config", config(extra)}));
        running = true;
        if (!morad->wait_stdout_lines(1, 20000))
            return ::testing::AssertionFailure() << "morad does not serve: " << morad->err_text();
        if (morad->out_lines()[0] != "socket " + socket)
            return ::testing::AssertionFailure() << morad->out_text();
        return ::testing::AssertionSuccess();
    }

    // Stops the morad start() started with SIGTERM: its exit status.
    int stop() {
        running = false;
        morad->signal(SIGTERM);
        return morad->wait_exit(20000);
    }

    // Waits for the condition, collecting morad's output meanwhile.
    bool eventually(const std::function<bool()>& condition, int timeout_ms = 20000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            if (morad)
                morad->wait_stderr("\x01", 50);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    bool logged(const std::string& text, int timeout_ms = 20000) {
        return morad->wait_stderr(text, timeout_ms);
    }
    std::string recorded() { return read_file(events); }

    morasim::Controller sim;
    std::unique_ptr<ChildProcess> morad;
    bool running = false;  // started by start(), not yet stopped
    std::string folder, hooks, socket, events;
};

#endif
