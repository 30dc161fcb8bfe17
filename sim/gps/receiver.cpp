// SPDX-License-Identifier: MIT
#include "receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "line_rate.h"
#include "pacer.h"

namespace gpssim {

namespace {

simline::LineSettings line_settings(const ReceiverSettings& s) {
    simline::LineSettings l;
    l.link_path = s.link;
    // The terminal starts at a rate no receiver here uses, so what is sent
    // before a host sets its rate reaches it as garbage, as on a line.
    l.baud = 19200;
    l.line_end = '\n';
    // The host is far behind after this much: the player waits, so a log
    // is not queued up while no host reads.
    l.max_queued = 4096;
    return l;
}

}  // namespace

bool LinePacer::wait(size_t bytes, const std::atomic<bool>& stop) {
    const auto now = std::chrono::steady_clock::now();
    if (due_ < now - std::chrono::milliseconds(100))
        due_ = now;  // fell behind (the host stalled): no catching up in a burst
    due_ += std::chrono::microseconds(static_cast<long>(bytes * 1e6 / bytes_per_second_));
    while (!stop && std::chrono::steady_clock::now() < due_)
        std::this_thread::sleep_until(std::min(due_, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    return !stop;
}

Receiver::Receiver(ReceiverSettings settings) : settings_(settings), line_(*this, line_settings(settings)) {}

Receiver::~Receiver() { stop(); }

int Receiver::start() {
    if (line_.start() != 0)
        return -1;
    stop_ = false;
    player_ = std::thread([this] { play(); });
    return 0;
}

void Receiver::stop() {
    stop_ = true;
    line_.wake_senders();
    if (player_.joinable())
        player_.join();
    line_.stop();
    if (rate_fd_ >= 0)
        close(rate_fd_);
    rate_fd_ = -1;
}

unsigned long Receiver::host_rate_now() {
    // The terminal's settings are the host's; after a replug the device is
    // a new one.
    const std::string device = line_.device();
    if (device != rate_device_ || rate_fd_ < 0) {
        if (rate_fd_ >= 0)
            close(rate_fd_);
        rate_fd_ = device.empty() ? -1 : open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        rate_device_ = device;
    }
    return rate_fd_ >= 0 ? host_rate(rate_fd_) : 0;
}

void Receiver::send_epoch(const std::string& bytes) {
    // Bytes still queued when the host changes its rate would reach it at
    // the new rate, checked against the old one: they are dropped, as a
    // UART re-clocked mid-stream loses them.
    const unsigned long rate = settings_.any_rate ? settings_.rate : host_rate_now();
    if (rate != last_host_rate_) {
        line_.drop_output();
        last_host_rate_ = rate;
    }
    if (settings_.garbage_only || rate != settings_.rate) {
        const std::string g = garble(bytes, &noise_);
        line_.send_raw(simline::Bytes(g.begin(), g.end()));
        ++garbled_;
    } else {
        // One unit per line, so that line faults hit whole sentences.
        std::vector<size_t> ends;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n')
                ends.push_back(i + 1);
        if (ends.empty() || ends.back() != bytes.size())
            ends.push_back(bytes.size());
        line_.send_units(simline::Bytes(bytes.begin(), bytes.end()), ends);
    }
    ++sent_;
}

void Receiver::send_at_line_rate(const std::string& bytes, LinePacer* pace) {
    size_t at = 0;
    while (at < bytes.size() && !stop_) {
        size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        if (!pace->wait(end - at, stop_))
            return;
        send_epoch(bytes.substr(at, end - at));
        at = end;
    }
}

void Receiver::play() {
    simline::Line::set_cancel(&stop_);
    if (epochs_.empty() && settings_.garbage_only)
        epochs_.push_back(Epoch{std::string(400, 'x'), -1});
    do {
        simline::Pacer pacer(settings_.speed);
        LinePacer line_pace(bytes_per_second(settings_.rate));
        double at = 0;
        for (size_t i = 0; i < epochs_.size() && !stop_; ++i) {
            if (settings_.speed > 0) {
                if (i > 0)
                    at += epoch_gap_ms(epochs_[i - 1], epochs_[i]) / 1000.0;
                if (!pacer.wait_for(at, stop_))
                    break;
                send_epoch(epochs_[i].bytes);
            } else {
                send_at_line_rate(epochs_[i].bytes, &line_pace);
            }
        }
        // Between passes, the pause of one epoch.
        if (settings_.loop && settings_.speed > 0)
            for (int ms = 0; ms < 1000 / settings_.speed && !stop_; ms += 10)
                usleep(10000);
    } while (settings_.loop && !stop_);
    simline::Line::set_cancel(nullptr);
}

}  // namespace gpssim
