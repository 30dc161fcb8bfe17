// SPDX-License-Identifier: MIT
#include "controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "serial_port_commander.h"

namespace telkd {

namespace {

constexpr unsigned long kTimeoutMs = 1000;
// How often the worker asks the controller for its modes: a controller that
// rebooted or was replugged is found (and set up again) within this time.
constexpr auto kCheckEvery = std::chrono::seconds(2);
// Checks asked for by the traffic come at most this often: a controller
// that forwards messages yet fails the check is not asked without pause.
constexpr auto kCheckAgainAfter = std::chrono::milliseconds(200);

TELKSerialPortCommander* commander() { return static_cast<TELKSerialPortCommander*>(telk); }

const char* init_failure(int rc) {
    switch (rc) {
    case TELK_ERR_BUSY:
        return "device in use by another program";
    case TELK_ERR_PORT_OPEN:
        return "device cannot be opened";
    case TELK_ERR_TIMEOUT:
        return "the controller does not answer";
    default:
        return "the controller's answer is not understood";
    }
}

// The mode of a CAN channel whose traffic a bus message is: each mode
// forwards its own kind only. -1 for messages of no channel mode.
int message_mode(const uint8_t* p, int n) {
    if (n < 2 || p[1] > 1)
        return -1;
    switch (p[0]) {
    case 0x15:
    case 0x5E:
        return TELK_MODE_CAN;
    case 0x06:
        return TELK_MODE_J1939;
    case 0x2B:
        return TELK_MODE_OBD2;
    default:
        return -1;
    }
}

bool is_pdu1(uint32_t pgn) { return ((pgn >> 8) & 0xFF) < 240; }

// A bus message as a CAN frame of its channel: CAN frames as they are,
// J1939 groups of up to 8 bytes as their 29-bit frame. False for others.
bool to_frame(const uint8_t* p, int n, CanFrame& f) {
    int data_at;
    if (p[0] == 0x15 && n >= 6) {
        f.id = be32(p + 2);
        data_at = 6;
    } else if (p[0] == 0x5E && n >= 7) {
        f.remote = p[2] != 0;
        f.id = be32(p + 3);
        data_at = 7;
    } else if (p[0] == 0x06 && n >= 8 && n <= 16) {
        const uint32_t pgn = be24(p + 2) & 0x3FFFF;
        f.id = 0x80000000u | uint32_t(p[7] & 7) << 26 | (is_pdu1(pgn) ? (pgn & 0x3FF00) | p[5] : pgn) << 8 | p[6];
        data_at = 8;
    } else {
        return false;
    }
    if (p[1] > 1 || n - data_at > 8)
        return false;
    f.channel = p[1];
    f.extended = (f.id >> 31) != 0;
    f.id &= 0x7FFFFFFF;
    f.length = uint8_t(n - data_at);
    std::memcpy(f.data, p + data_at, f.length);
    gettimeofday(&f.stamp, nullptr);
    return true;
}

}  // namespace

uint8_t InForce::mode_byte(int i) const {
    if (i < 2)
        return uint8_t(can[i].mode * 2 + 1);
    return j1708 == TELK_MODE_J1587 ? 1 : 0;
}

Controller::Controller() = default;

Controller::~Controller() { close(); }

bool Controller::open(const Settings& settings, std::string& error) {
    settings_ = settings;
    std::vector<char> path(settings.device.begin(), settings.device.end());
    path.push_back('\0');
    int rc = telk_init(path.data());
    if (rc != TELK_OK) {
        error = settings.device + ": " + init_failure(rc);
        return false;
    }
    open_ = true;
    if (settings.reset_controller) {
        svc::log(LOG_NOTICE, "resetting the controller's firmware");
        telk_firmware_reset();
    }
    if (!apply_settings()) {
        error = settings.device + ": the controller does not take the settings";
        close();
        return false;
    }
    // From here on the bus messages come to the daemon as they arrived,
    // not into the library's queues.
    commander()->link.set_rx_callback(this, on_message, on_batch_end);
    worker_ = std::thread(&Controller::worker, this);
    return true;
}

void Controller::close() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }
    if (open_)
        telk_deinit();
    open_ = false;
    // What was asked for and not done is answered with nothing.
    for (Job& j : jobs_)
        j.done(Payload());
    jobs_.clear();
}

void Controller::reconfigure(const Settings& settings) {
    {
        std::lock_guard<std::mutex> g(m_);
        settings_ = settings;
        reapply_ = true;
    }
    cv_.notify_all();
}

InForce Controller::in_force() const {
    std::lock_guard<std::mutex> g(m_);
    return in_force_;
}

bool Controller::apply_settings() {
    Settings s;
    {
        std::lock_guard<std::mutex> g(m_);
        s = settings_;
    }
    bool ok = telk_set_mode(s.can[0].mode, s.can[1].mode, s.j1708) == TELK_OK;
    for (unsigned char ch = 0; ch < 2; ++ch) {
        const ChannelSettings& c = s.can[ch];
        ok = ok && (c.listen_only ? telk_can_set_speed_listen_mode(ch, c.speed) : telk_can_set_speed(ch, c.speed)) == TELK_OK;
        // Every client's lists are the daemon's: the controller passes
        // everything and the daemon filters for each client.
        ok = ok && telk_can_reset_mask(ch) == TELK_OK && telk_j1939_remove_all_mask(ch) == TELK_OK &&
             telk_obd2_remove_all_mask(ch) == TELK_OK;
    }
    ok = ok && telk_j1708_remove_all_mask() == TELK_OK && telk_j1587_remove_all_mask() == TELK_OK;
    char version[16] = {};
    unsigned major = 0, minor = 0;
    ok = ok && telk_firmware_get_version(version) == TELK_OK && std::sscanf(version, "%u.%u", &major, &minor) == 2;
    telk_mode m0, m1, mj;
    ok = ok && telk_get_mode(&m0, &m1, &mj) == TELK_OK && m0 == s.can[0].mode && m1 == s.can[1].mode &&
         mj == s.j1708;
    if (!ok)
        return false;
    std::lock_guard<std::mutex> g(m_);
    in_force_.can[0] = s.can[0];
    in_force_.can[1] = s.can[1];
    in_force_.j1708 = s.j1708;
    in_force_.firmware[0] = uint8_t(major);
    in_force_.firmware[1] = uint8_t(minor);
    channel_mode_[0] = uint8_t(s.can[0].mode);
    channel_mode_[1] = uint8_t(s.can[1].mode);
    delivering_ = true;  // before the log line, which tells that traffic flows
    svc::log(LOG_INFO, "controller %u.%u: can0 %s %s%s, can1 %s %s%s, J1708 port %s", major, minor,
             mode_name(s.can[0].mode), speed_name(s.can[0].speed), s.can[0].listen_only ? " listen-only" : "",
             mode_name(s.can[1].mode), speed_name(s.can[1].speed), s.can[1].listen_only ? " listen-only" : "",
             mode_name(s.j1708));
    return true;
}

void Controller::check_controller() {
    telk_mode m0, m1, mj;
    const InForce f = in_force();
    const int rc = telk_get_mode(&m0, &m1, &mj);
    if (rc != TELK_OK) {
        if (!lost_)
            svc::log(LOG_WARNING, "the controller does not answer (0x%08x); reconnecting", unsigned(rc));
        lost_ = true;
        answering_ = false;
        delivering_ = false;
        return;
    }
    // A controller that rebooted is back at its power-on settings.
    if (!lost_ && m0 == f.can[0].mode && m1 == f.can[1].mode && mj == f.j1708) {
        delivering_ = true;
        return;
    }
    delivering_ = false;
    if (lost_)
        svc::log(LOG_NOTICE, "the controller answers again: applying the settings");
    else
        svc::log(LOG_NOTICE, "the controller lost the daemon's modes (it restarted?): applying the settings");
    lost_ = !apply_settings();
    answering_ = !lost_;
}

bool Controller::passes_gate(const uint8_t* p, int n) {
    const int mode = message_mode(p, n);
    if (delivering_ && (mode < 0 || mode == channel_mode_[p[1]]))
        return true;
    // Traffic before the settings are known to be in force, or of a kind
    // the daemon's modes do not forward: the controller may have forgotten
    // them. Nothing goes through until the worker's check says otherwise.
    delivering_ = false;
    if (!check_asked_.exchange(true)) {
        std::lock_guard<std::mutex> g(m_);
        check_now_ = true;
        cv_.notify_all();
    }
    return false;
}

void Controller::forward(const uint8_t* p, int n, const Answer& answer, Done done) {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!stopping_) {
            jobs_.push_back(Job{Payload(p, p + n), answer, std::move(done)});
            cv_.notify_all();
            return;
        }
    }
    done(Payload());
}

void Controller::run_job(const Job& job) {
    TELKSerialPortCommander* c = commander();
    Payload request = job.request;
    if (job.answer.reply_type < 0) {
        c->send(request.data(), int(request.size()), kTimeoutMs);
        job.done(Payload());
        return;
    }
    const ReplyMatch match = {job.answer.reply_type, -1, job.answer.by_channel ? request[1] : -1,
                              job.answer.min_length};
    unsigned char reply[wire::kMaxPayload];
    int length = 0;
    int rc = c->transactions(request.data(), int(request.size()), reply, sizeof reply, kTimeoutMs, match, &length);
    job.done(rc == TELK_OK ? Payload(reply, reply + length) : Payload());
}

void Controller::worker() {
    using Clock = std::chrono::steady_clock;
    auto next_check = Clock::now() + kCheckEvery;
    auto last_check = Clock::now();
    std::unique_lock<std::mutex> lk(m_);
    while (!stopping_) {
        if (check_now_) {
            check_now_ = false;
            next_check = std::min(next_check, last_check + kCheckAgainAfter);
        }
        if (Clock::now() >= next_check) {
            lk.unlock();
            check_asked_ = false;  // traffic from now on may ask again
            check_controller();
            lk.lock();
            last_check = Clock::now();
            next_check = last_check + kCheckEvery;
            continue;
        }
        if (reapply_) {
            reapply_ = false;
            lk.unlock();
            if (!apply_settings())
                svc::log(LOG_ERR, "the controller does not take the new settings");
            lk.lock();
            continue;
        }
        if (jobs_.empty()) {
            cv_.wait_until(lk, next_check);
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lk.unlock();
        run_job(job);
        lk.lock();
    }
}

void Controller::on_message(void* self, unsigned char* p, int n) {
    static_cast<Controller*>(self)->deliver(p, n);
}

void Controller::on_batch_end(void* self) {
    Controller* c = static_cast<Controller*>(self);
    std::lock_guard<std::mutex> g(c->sinks_m_);
    if (c->message_sink_)
        c->message_sink_->batch_end();
    // Each sink gets the frames of its channels in one call, in the order
    // they came (a sink on two channels is listed twice).
    auto& sinks = c->sinks_;
    for (size_t i = 0; i < sinks.size(); ++i) {
        FrameSink* sink = sinks[i].first;
        auto listed = [&](size_t from, size_t to, uint8_t channel) {
            for (size_t k = from; k < to; ++k)
                if (sinks[k].first == sink && (channel > 1 || sinks[k].second == channel))
                    return true;
            return false;
        };
        if (listed(0, i, 2))
            continue;  // handed its frames already
        c->sink_batch_.clear();
        for (const CanFrame& f : c->batch_)
            if (listed(i, sinks.size(), f.channel))
                c->sink_batch_.push_back(f);
        if (!c->sink_batch_.empty())
            sink->deliver_batch(c->sink_batch_.data(), c->sink_batch_.size());
    }
    c->batch_.clear();
}

void Controller::deliver(const uint8_t* p, int n) {
    if (!passes_gate(p, n))
        return;
    std::lock_guard<std::mutex> g(sinks_m_);
    if (message_sink_)
        message_sink_->message(p, n);
    if (sinks_.empty())
        return;
    CanFrame f;
    if (to_frame(p, n, f))
        batch_.push_back(f);
}

void Controller::set_message_sink(MessageSink* sink) {
    std::lock_guard<std::mutex> g(sinks_m_);
    message_sink_ = sink;
}

void Controller::attach(FrameSink* sink, uint8_t channel) {
    std::lock_guard<std::mutex> g(sinks_m_);
    for (auto& s : sinks_)
        if (s.first == sink && s.second == channel)
            return;
    sinks_.emplace_back(sink, channel);
}

void Controller::detach(FrameSink* sink) {
    std::lock_guard<std::mutex> g(sinks_m_);
    for (size_t i = 0; i < sinks_.size();)
        if (sinks_[i].first == sink)
            sinks_.erase(sinks_.begin() + long(i));
        else
            ++i;
}

int Controller::send(const CanFrame& frame) {
    if (frame.channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    // Not a second's wait for the command lock the worker's check holds
    // while the controller is gone.
    if (!answering_)
        return TELK_ERR_TIMEOUT;
    const telk_mode mode = in_force().can[frame.channel].mode;
    if (mode == TELK_MODE_CAN) {
        telk_can_message_t m = {};
        m.channel = frame.channel;
        m.length = int8_t(frame.length);
        m.remote = frame.remote ? 1 : 0;
        m.extended = frame.extended ? 1 : 0;
        m.id = frame.id;
        std::memcpy(m.data, frame.data, sizeof m.data);
        return telk_can_write(&m);
    }
    if (mode != TELK_MODE_J1939)
        return TELK_ERR_NOT_SUPPORTED;
    // On a J1939 channel a 29-bit frame is the group it carries.
    if (!frame.extended || frame.remote || frame.length == 0)
        return TELK_ERR_OUT_OF_RANGE;
    telk_j1939_message_t m = {};
    const uint32_t pgn = (frame.id >> 8) & 0x3FFFF;
    m.channel = frame.channel;
    m.priority = uint8_t((frame.id >> 26) & 7);
    m.pgn = is_pdu1(pgn) ? pgn & 0x3FF00 : pgn;
    m.destination = is_pdu1(pgn) ? uint8_t(pgn) : 0xFF;
    m.source = uint8_t(frame.id);
    m.length = frame.length;
    std::memcpy(m.data, frame.data, frame.length);
    return telk_j1939_write(&m);
}

bool Controller::error_status(uint8_t channel, uint32_t status[4]) {
    telk_can_error_status s;
    if (!answering_ || telk_can_get_bus_error_status(channel, &s) != TELK_OK)
        return false;
    std::memcpy(status, s.status, sizeof s.status);
    return true;
}

}  // namespace telkd
