// SPDX-License-Identifier: MIT
// The simulated vehicle-bus controller: its line hooks, output, and the
// public calls of Controller (see controller_impl.h for the other files).
#include "controller_impl.h"

#include <cstring>

namespace telksim {

namespace {

simline::LineSettings line_settings(const std::string& link_path) {
    simline::LineSettings s;
    s.link_path = link_path;
    s.baud = choice::kPowerOnLineRate;
    // Garbage never holds a start or escape byte, which would open a frame
    // or escape the next one instead of merely being noise.
    s.garbage_avoids = {wire::kFrameStart, wire::kFrameEscape};
    s.max_queued = choice::kMaxQueuedBytes;
    s.history_bytes = kHostHistoryBytes;
    return s;
}

}  // namespace

Controller::Impl::Impl(const std::string& link_path) : line(*this, line_settings(link_path)) {
    for (auto& c : channels)
        c = power_on_channel();
    channels[1].mode_byte = choice::kPowerOnModes[1];
}

void Controller::Impl::rebooted() {
    decoder.reset();
    pending.clear();
    std::lock_guard<std::mutex> g(m);
    power_on_locked();
    awaiting_start = true;
}

void Controller::Impl::received(const uint8_t* p, size_t n, Clock::time_point now) {
    for (size_t i = 0; i < n; ++i) {
        int len = decoder.feed(p[i]);
        if (len <= 0)
            continue;
        Bytes payload(decoder.payload(), decoder.payload() + len);
        unsigned delay;
        {
            std::lock_guard<std::mutex> g(m);
            delay = reply_delay_ms;
        }
        uint64_t number = host.add(payload, now);
        if (delay == 0 && pending.empty())
            handle(payload, number);
        else
            pending.push_back(Pending{now + std::chrono::milliseconds(delay), number, std::move(payload)});
    }
}

Clock::time_point Controller::Impl::due(Clock::time_point now) {
    while (!pending.empty() && pending.front().due <= now) {
        Pending p = std::move(pending.front());
        pending.pop_front();
        handle(p.payload, p.number);
    }
    return pending.empty() ? Clock::time_point::max() : pending.front().due;
}

void Controller::Impl::enqueue(const Bytes* payloads, size_t count, bool raw_bytes) {
    if (raw_bytes) {
        for (size_t i = 0; i < count; ++i)
            line.send_raw(payloads[i]);
        return;
    }
    Bytes encoded;
    std::vector<size_t> ends;  // end of each frame in `encoded`
    bool listening, mute;
    {
        std::lock_guard<std::mutex> g(m);
        listening = started;
        mute = awaiting_start;
    }
    if (mute)
        return;
    for (size_t i = 0; i < count; ++i) {
        const Bytes& p = payloads[i];
        if (p.empty() || p.size() > size_t(wire::kMaxPayload))
            continue;
        // Bus traffic goes to a host that has sent its start message;
        // until then nobody listens and it is lost, as on a real line.
        if (!listening && wire::classify(p[0]) == wire::MessageClass::bus)
            continue;
        size_t at = encoded.size();
        encoded.resize(at + wire::max_frame_size(int(p.size())));
        int n = wire::encode_frame(&encoded[at], p.data(), int(p.size()));
        encoded.resize(at + size_t(n));
        ends.push_back(encoded.size());
    }
    if (!encoded.empty())
        line.send_units(encoded, ends);
}

void Controller::Impl::bus(const CanFrame& f) {
    Bytes payload;
    {
        std::lock_guard<std::mutex> g(m);
        if (f.channel > 1 || Clock::now() < deaf_until)
            return;
        if (!forward_locked(f, &payload))
            return;
    }
    enqueue(&payload, 1, false);
}

bool Controller::Impl::forward_locked(const CanFrame& f, Bytes* out) {
    const ChannelState& c = channels[f.channel];
    switch (c.mode_byte >> 1) {
    case 0:
        return forward_can_locked(c, f, out);
    case 1:
        return forward_j1939_locked(c, f, out);
    case 2:
        return forward_obd2_locked(c, f, out);
    default:
        return false;
    }
}

Controller::Controller() : Controller(std::string()) {}

Controller::Controller(const std::string& link_path) : impl(new Impl(link_path)) {
    impl->line.open();  // a failure is retried (and reported) by start()
}

Controller::~Controller() { stop(); }

int Controller::start() {
    if (impl->line.running())
        return 0;
    impl->stopping = false;
    return impl->line.start();
}

void Controller::stop() {
    impl->stopping = true;
    impl->stop_engine();
    impl->line.stop();
    impl->pending.clear();
}

std::string Controller::path() const { return impl->line.path(); }

std::string Controller::error() const { return impl->line.error(); }

void Controller::set_firmware_version(uint8_t major, uint8_t minor) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->fw_major = major;
    impl->fw_minor = minor;
}

void Controller::set_mode_bytes(uint8_t can0, uint8_t can1, uint8_t j1708) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->boot_modes = impl->modes = {can0, can1, j1708};
    impl->sync_modes_locked();
}

std::array<uint8_t, 3> Controller::mode_bytes() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->modes;
}

void Controller::set_silent(bool silent) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->silent = silent;
}

void Controller::set_reply_delay_ms(unsigned ms) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->reply_delay_ms = ms;
}

void Controller::set_error_status(uint8_t channel, std::array<uint8_t, 4> status) {
    std::lock_guard<std::mutex> g(impl->m);
    if (channel <= 1)
        impl->channels[channel].error_status = status;
}

ChannelState Controller::channel_state(uint8_t channel) const {
    std::lock_guard<std::mutex> g(impl->m);
    return channel <= 1 ? impl->channels[channel] : ChannelState();
}

void Controller::set_line_faults(const LineFaults& faults) { impl->line.set_faults(faults); }

unsigned Controller::line_rate() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->line_rate;
}

bool Controller::started() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->started;
}

bool Controller::wait_started(int timeout_ms) {
    std::unique_lock<std::mutex> g(impl->m);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    while (!impl->started) {
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        if (timeout_ms < 0)
            impl->host_cv.wait_for(g, std::chrono::milliseconds(200));
        else
            impl->host_cv.wait_until(g, deadline);
    }
    return true;
}

int Controller::reset_count() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->resets;
}

std::vector<HostFrame> Controller::host_frames() const {
    std::vector<HostFrame> list;
    for (auto& e : impl->host.all())
        list.push_back(HostFrame{std::move(e.data), e.when});
    return list;
}

void Controller::clear_host_frames() {
    impl->host.clear();
    impl->line.clear_host_bytes();
}

bool Controller::wait_host_frame(uint8_t type, Bytes* out, int timeout_ms) {
    return impl->host.wait_next(
        std::string(1, char(type)), [type](const Bytes& p) { return !p.empty() && p[0] == type; }, out, timeout_ms);
}

Bytes Controller::host_bytes() const { return impl->line.host_bytes(); }

void Controller::on_host_frame(std::function<void(const Bytes&)> callback) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->callback = std::move(callback);
}

void Controller::send_payload(const Bytes& payload) { impl->enqueue(&payload, 1, false); }

void Controller::send_payloads(const std::vector<Bytes>& payloads) {
    impl->enqueue(payloads.data(), payloads.size(), false);
}

void Controller::send_raw(const Bytes& bytes) { impl->enqueue(&bytes, 1, true); }

void Controller::bus_frame(const CanFrame& frame) { impl->bus(frame); }

void Controller::unplug() { impl->line.unplug(); }

int Controller::replug() { return impl->line.replug(); }

void Controller::reboot() { impl->line.reboot(); }

}  // namespace telksim
