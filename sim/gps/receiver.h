// SPDX-License-Identifier: MIT
// The simulated GPS receiver: replays an NMEA log on a simline::Line at the
// log's recorded pace (or faster), at a modelled line rate (line_rate.h),
// or sends nothing but garbage.
#ifndef GPS_SIM_RECEIVER_H
#define GPS_SIM_RECEIVER_H

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "line.h"
#include "nmea_log.h"

namespace gpssim {

// Keeps bytes at the pace a line of a given capacity carries them.
class LinePacer {
public:
    explicit LinePacer(unsigned long bytes_per_second) : bytes_per_second_(bytes_per_second) {}
    // Waits until `bytes` more fit the line; false once stop is set.
    bool wait(size_t bytes, const std::atomic<bool>& stop);

private:
    unsigned long bytes_per_second_;
    std::chrono::steady_clock::time_point due_{};
};

struct ReceiverSettings {
    std::string link;            // stable link path, "" for none
    unsigned long rate = 9600;   // the receiver's line rate
    double speed = 1.0;          // times the recorded pace; 0: as fast as a line at `rate` carries it
    bool loop = false;
    bool garbage_only = false;   // a receiver whose every byte is garbage
    // A receiver that answers at whatever rate the host sets, as one on USB
    // does (its line rate setting means nothing there); `rate` then only
    // paces a fast replay.
    bool any_rate = false;
};

class Receiver : private simline::Protocol {
public:
    explicit Receiver(ReceiverSettings settings);
    ~Receiver() override;

    // The log to replay (before start()).
    void set_log(std::vector<Epoch> epochs) { epochs_ = std::move(epochs); }
    // Opens the line and starts replaying; 0, or -1 with error() saying why.
    int start();
    void stop();
    std::string error() const { return line_.error(); }
    simline::Line& line() { return line_; }
    // Epochs sent so far, and those of them sent garbled.
    long epochs_sent() const { return sent_; }
    long epochs_garbled() const { return garbled_; }
    // Sends one epoch (its lines) as the host receives it at its current
    // rate: for a receiver driven from outside (epoch_sentences() of
    // report.h) with no log to replay. From one thread at a time.
    void send_epoch(const std::string& bytes);

private:
    void received(const uint8_t*, size_t, simline::Clock::time_point) override {}
    void play();
    // Sends the lines of an epoch one at a time, at the line's capacity.
    void send_at_line_rate(const std::string& bytes, LinePacer* pace);
    unsigned long host_rate_now();

    ReceiverSettings settings_;
    simline::Line line_;
    std::vector<Epoch> epochs_;
    std::atomic<bool> stop_{false};
    std::thread player_;
    std::atomic<long> sent_{0}, garbled_{0};
    uint32_t noise_ = 0x9E3779B9u;
    int rate_fd_ = -1;  // our descriptor of the line's terminal, to read the host's rate
    std::string rate_device_;
    unsigned long last_host_rate_ = 0;
};

}  // namespace gpssim

#endif
