// SPDX-License-Identifier: MIT
// The host's end of a simulated system controller's line, without the
// library: command lines out, reply and notice lines in.
#ifndef TESTS_SIM_MORA_LINE_H
#define TESTS_SIM_MORA_LINE_H

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

class MoraLine {
public:
    explicit MoraLine(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t;
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~MoraLine() {
        if (fd >= 0)
            ::close(fd);
    }
    bool is_open() const { return fd >= 0; }

    // Writes the bytes as they are (a command needs its own "\r").
    void write_raw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += size_t(n);
            } else {
                pollfd f{fd, POLLOUT, 0};
                ::poll(&f, 1, 100);
            }
        }
    }

    // The next line without its line feed, or "<timeout>" after timeout_ms.
    std::string line(int timeout_ms = 2000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                std::string l = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            pollfd f{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&f, 1, int(left.count())) <= 0)
                return "<timeout>";
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                pending.append(buf, size_t(n));
        }
    }

    // Sends a command and returns the first line that is not a notice.
    std::string ask(const std::string& command, int timeout_ms = 2000) {
        write_raw(command + "\r");
        for (;;) {
            std::string l = line(timeout_ms);
            if (l.empty() || l[0] != '[')
                return l;
        }
    }

    // Everything that arrives until nothing has for quiet_ms.
    std::string drain(int quiet_ms) {
        std::string all = pending;
        pending.clear();
        for (;;) {
            pollfd f{fd, POLLIN, 0};
            if (::poll(&f, 1, quiet_ms) <= 0)
                return all;
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return all;
            all.append(buf, size_t(n));
        }
    }

private:
    int fd = -1;
    std::string pending;
};

#endif
