// SPDX-License-Identifier: MIT
// A receiver's end of a serial line for tests: a pseudo-terminal whose
// master the test writes NMEA bytes into, at a modelled line rate (see
// sim/gps/line_rate.h). Optionally a thread repeats an epoch periodically.
#ifndef TESTS_GPS_RECEIVER_LINE_H
#define TESTS_GPS_RECEIVER_LINE_H

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "line_rate.h"

class ReceiverLine {
public:
    // rate: the receiver's line rate; 0 sends everything as it is.
    explicit ReceiverLine(unsigned long rate = 9600) : rate_(rate) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const char* name = master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 ? ptsname(master_) : nullptr;
        if (name)
            slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);  // never read
        termios raw;
        if (slave_ >= 0 && tcgetattr(slave_, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(slave_, TCSANOW, &raw);
            path_ = name;
        }
    }
    ~ReceiverLine() {
        stop();
        hang_up();
        if (slave_ >= 0)
            close(slave_);
    }
    ReceiverLine(const ReceiverLine&) = delete;
    ReceiverLine& operator=(const ReceiverLine&) = delete;

    const std::string& path() const { return path_; }

    // Writes bytes as the host receives them at its current rate: intact
    // when it matches the receiver's, garbled otherwise. Bytes the host
    // has no room for are dropped, as on a line.
    void send(const std::string& bytes) {
        std::lock_guard<std::mutex> hold(write_lock_);
        if (master_ < 0)
            return;
        const bool matches = rate_ == 0 || gpssim::host_rate(slave_) == rate_;
        const std::string out = matches ? bytes : gpssim::garble(bytes, &noise_);
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(master_, out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }

    // Sends bytes every period_ms on a thread until stop().
    void repeat(const std::string& bytes, int period_ms) {
        stop();
        running_ = true;
        thread_ = std::thread([this, bytes, period_ms] {
            while (running_) {
                send(bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
            }
        });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

    // Closes the receiver's end: the host sees its line hang up.
    void hang_up() {
        stop();
        std::lock_guard<std::mutex> hold(write_lock_);
        if (slave_ >= 0)
            close(slave_);
        slave_ = -1;
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

private:
    unsigned long rate_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    uint32_t noise_ = 12345;
    std::mutex write_lock_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

#endif
