// SPDX-License-Identifier: MIT
// The host's end of a simulated controller's line, without the library:
// frames written and read with the frame codec.
#ifndef TESTS_SIM_HOST_LINE_H
#define TESTS_SIM_HOST_LINE_H

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "frame.h"
#include "telk_sim.h"

class HostLine {
public:
    using Bytes = telksim::Bytes;

    explicit HostLine(const std::string& path) { open(path); }
    ~HostLine() { close(); }

    bool open(const std::string& path) {
        close();
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        termios t;
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
        decoder.reset();
        return true;
    }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool is_open() const { return fd >= 0; }

    // What a host does before it listens: the line-rate switch and the
    // start message; returns once the controller has taken the start.
    bool connect(telksim::Controller& sim) {
        send({0x53, 0x08, 0x00});
        send({0xF0, 0x00});
        return sim.wait_started(2000);
    }

    void send(const Bytes& payload) { send_together({payload}); }
    // Several frames in one write: the controller reads them together and
    // acts on them one right after the other, however loaded the machine.
    void send_together(const std::vector<Bytes>& payloads) {
        Bytes frames;
        for (const Bytes& payload : payloads) {
            uint8_t frame[wire::max_frame_size(wire::kMaxPayload)];
            int n = wire::encode_frame(frame, payload.data(), int(payload.size()));
            frames.insert(frames.end(), frame, frame + n);
        }
        write_all(frames.data(), frames.size());
    }
    void write_all(const uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w > 0) {
                p += w;
                n -= size_t(w);
            } else {
                pollfd f{fd, POLLOUT, 0};
                ::poll(&f, 1, 100);
            }
        }
    }

    // Raw bytes until nothing arrives for quiet_ms; -1 in *error on a read
    // failure (the controller unplugged).
    Bytes read_raw(int quiet_ms, int* error = nullptr) {
        Bytes out;
        uint8_t buf[4096];
        for (;;) {
            pollfd f{fd, POLLIN, 0};
            if (::poll(&f, 1, quiet_ms) <= 0)
                return out;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                if (error)
                    *error = -1;
                return out;
            }
            out.insert(out.end(), buf, buf + n);
        }
    }

    // The next decoded payload, or false after timeout_ms.
    bool next(Bytes* out, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            while (pos < pending.size()) {
                int len = decoder.feed(pending[pos++]);
                if (len > 0) {
                    out->assign(decoder.payload(), decoder.payload() + len);
                    return true;
                }
            }
            pending.clear();
            pos = 0;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd f{fd, POLLIN, 0};
            int ready = ::poll(&f, 1, int(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || (f.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return false;
            uint8_t buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            // A line-rate change flushes what poll saw arriving: the read
            // then finds nothing, which is no end of the line.
            if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)))
                continue;
            if (n < 0)
                return false;
            pending.assign(buf, buf + n);
        }
    }

    // Every payload until none arrives for quiet_ms. The first `expected`
    // are waited for generously, as a loaded machine may hold them up; the
    // quiet time only tells that no more come.
    std::vector<Bytes> collect(int quiet_ms, size_t expected = 0) {
        std::vector<Bytes> all;
        Bytes p;
        while (next(&p, all.size() < expected ? kPatientMs : quiet_ms))
            all.push_back(p);
        return all;
    }

    // Long enough for any answer on a loaded machine running sanitizers.
    static constexpr int kPatientMs = 5000;

private:
    int fd = -1;
    wire::FrameDecoder decoder;
    Bytes pending;
    size_t pos = 0;
};

#endif
