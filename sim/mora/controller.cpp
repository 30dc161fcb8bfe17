// SPDX-License-Identifier: MIT
// The simulated system controller's line side. The shared line machinery
// (sim/line) owns the pseudo-terminal, its thread, the line faults and the
// reboot; this file is the controller's protocol on it: it assembles command
// lines, hands them to the command engine (or to a scripted answer) and
// sends the answers in order, holding back those that are due later.
#include "mora_sim.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "engine.h"
#include "history.h"
#include "line.h"
#include "pacer.h"
#include "request.h"

namespace morasim {

namespace {

simline::LineSettings line_settings(const std::string& link, const std::string& fixed_path) {
    simline::LineSettings s;
    s.link_path = link;
    s.bind_over = fixed_path;
    s.baud = 115200;
    s.garbage_avoids = {'\r', '\n'};  // garbage between lines, never a line end of its own
    s.line_end = '\n';
    return s;
}

simline::Bytes bytes_of(const std::string& s) { return simline::Bytes(s.begin(), s.end()); }

}  // namespace

struct Controller::Impl : simline::Protocol {
    // --- guarded by mu ------------------------------------------------------
    mutable std::mutex mu;
    Engine engine;
    struct Scripted {
        Answer answer;
        std::string word;
    };
    std::deque<Scripted> script;
    bool silent = false;
    Clock::time_point deaf_until{};
    // Output held back until it is due, in order: whatever follows a late
    // line waits behind it. `raw` units bypass the line faults.
    struct Held {
        Clock::time_point when;
        std::string bytes;
        bool raw;
    };
    std::deque<Held> held;
    std::function<void(const std::string&)> on_command;

    // --- the line thread's own --------------------------------------------------
    std::string partial;  // command line being assembled
    bool overlong = false;

    // Alarm sample stream (its own thread).
    std::thread streamer;
    std::atomic<bool> stream_stop{false};

    simline::History history{choice::kHistoryLimit};
    // Last member: it is destroyed first, so its thread is gone before
    // anything it calls into.
    simline::Line line;

    Impl(const std::string& link, const std::string& fixed_path) : line(*this, line_settings(link, fixed_path)) {}

    // --- output -------------------------------------------------------------------
    // From other threads (notices, raw bytes), without mu: the line may make
    // such a sender wait for room, and the line thread needs mu to make it.
    void send_now(const std::string& bytes, bool raw) {
        if (raw)
            line.send_raw(bytes_of(bytes));
        else
            line.send(bytes_of(bytes));
    }

    // Replies, on the line thread with mu held (that thread never waits).
    void emit(std::string bytes, bool raw, Clock::time_point when, Clock::time_point now) {
        if (held.empty() && when <= now) {
            if (raw)
                line.send_raw(bytes_of(bytes));
            else
                line.send(bytes_of(bytes));
            return;
        }
        held.push_back({std::max(when, held.empty() ? when : held.back().when), std::move(bytes), raw});
    }
    void emit_line(const std::string& text, Clock::time_point when, Clock::time_point now) {
        emit(text + choice::kLineEnd, false, when, now);
    }

    // The controller stops listening for a while and forgets its unsaved
    // settings; output already queued (the reply to "ATWS") still goes out.
    void start_reboot(Clock::time_point now) {
        deaf_until = now + std::chrono::milliseconds(choice::kRebootSilentMs);
        engine.reboot(now);
    }

    // --- protocol (line thread) -------------------------------------------------------
    Clock::time_point due(Clock::time_point now) override {
        std::lock_guard<std::mutex> lock(mu);
        while (!held.empty() && held.front().when <= now) {
            Held h = std::move(held.front());
            held.pop_front();
            if (h.raw)
                line.send_raw(bytes_of(h.bytes));
            else
                line.send(bytes_of(h.bytes));
        }
        return held.empty() ? Clock::time_point::max() : held.front().when;
    }

    // A reboot from outside: what the line dropped included what was held.
    void rebooted() override {
        std::lock_guard<std::mutex> lock(mu);
        held.clear();
        start_reboot(Clock::now());
    }

    // Commands end with a carriage return (a line feed is taken as one too);
    // a command longer than the controller reads is cut and answered once.
    void received(const uint8_t* p, size_t n, Clock::time_point when) override {
        for (size_t i = 0; i < n; ++i) {
            char c = char(p[i]);
            if (c != '\r' && c != '\n') {
                if (partial.size() < choice::kMaxCommandLength)
                    partial += c;
                else
                    overlong = true;
                continue;
            }
            if (!partial.empty())
                command_line(when);
            partial.clear();
            overlong = false;
        }
    }

    bool take_scripted(const std::string& command, Answer* answer) {
        for (auto it = script.begin(); it != script.end(); ++it) {
            if (it->word.empty() || command.compare(0, it->word.size(), it->word) == 0) {
                *answer = it->answer;
                script.erase(it);
                return true;
            }
        }
        return false;
    }

    void answer(const std::string& command, Clock::time_point now) {
        if (silent || now < deaf_until)
            return;
        if (overlong)
            return emit_line(choice::kErrUnknown, now, now);
        Answer a;
        if (!take_scripted(command, &a))
            a = Answer::own();
        Clock::time_point when = now;
        switch (a.kind) {
        case Answer::Line:
            return emit_line(a.text, when, now);
        case Answer::Raw:
            return emit(a.text, true, when, now);
        case Answer::Nothing:
            return;
        case Answer::NoticeFirst:
            emit_line(a.text, when, now);
            break;
        case Answer::Late:
            when += std::chrono::milliseconds(a.delay_ms);
            break;
        case Answer::Own:
            break;
        }
        Output out = engine.handle(command, now);
        for (const std::string& l : out.lines)
            emit_line(l, when, now);
        if (out.reboot)
            start_reboot(now);
    }

    void command_line(Clock::time_point when) {
        uint64_t number = history.add(bytes_of(partial), when);
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard<std::mutex> lock(mu);
            answer(partial, Clock::now());
            callback = on_command;
        }
        history.handled(number);
        if (callback)
            callback(partial);
    }
};

Controller::Controller() : impl(new Impl("", "")) {}

Controller::Controller(const std::string& link_path) : impl(new Impl(link_path, "")) {}

Controller::Controller(const std::string& link_path, const std::string& fixed_path)
    : impl(new Impl(link_path, fixed_path)) {}

Controller::~Controller() { stop(); }

int Controller::start() { return impl->line.start(); }

void Controller::stop() {
    stop_alarm_stream();
    impl->line.stop();
}

std::string Controller::path() const { return impl->line.path(); }

std::string Controller::device_path() const { return impl->line.device(); }

std::string Controller::error() const { return impl->line.error(); }

void Controller::unplug() { impl->line.unplug(); }

int Controller::replug() { return impl->line.replug(); }

// --- state -------------------------------------------------------------------

State Controller::state() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return impl->engine.state();
}

void Controller::change(const std::function<void(State&)>& edit) {
    std::vector<std::string> notices;
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        notices = impl->engine.change(edit, Clock::now());
    }
    for (const std::string& notice : notices)
        impl->send_now(notice + choice::kLineEnd, false);
}

void Controller::configure(const std::function<void(State&)>& edit) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->engine.configure(edit);
}

void Controller::set_power_mode(int mode) {
    change([mode](State& s) { s.settings.power_mode = mode; });
}

void Controller::set_voltage_count(uint16_t count) {
    change([count](State& s) { s.measured.voltage_count = count; });
}

void Controller::set_scale_reply(int mode, const std::string& reply) {
    change([mode, reply](State& s) {
        if (mode >= 0 && mode < int(s.settings.scale_reply.size()))
            s.settings.scale_reply[size_t(mode)] = reply;
    });
}

void Controller::set_ignition(bool on) {
    change([on](State& s) { s.measured.ignition = on; });
}

void Controller::set_supply_voltage(double volts) {
    change([volts](State& s) { s.measured.voltage_count = voltage_count(s, volts); });
}

void Controller::set_acceleration(int16_t x, int16_t y, int16_t z) {
    change([=](State& s) { s.measured.acceleration = {{x, y, z}}; });
}

CivilTime Controller::rtc() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return impl->engine.rtc(Clock::now());
}

int Controller::rtc_week_day() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return impl->engine.rtc_week_day(Clock::now());
}

WakeAlarm Controller::wake_alarm() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return decode_wake_alarm(impl->engine.state().settings.wake_alarm);
}

// --- scripting ----------------------------------------------------------------

void Controller::script(const Answer& answer, const std::string& word) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->script.push_back({answer, word});
}

void Controller::clear_script() {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->script.clear();
}

void Controller::set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->silent = silent;
}

void Controller::set_line_faults(const LineFaults& faults) { impl->line.set_faults(faults); }

// The line forgets what it had not sent yet and calls rebooted().
void Controller::reboot() { impl->line.reboot(); }

bool Controller::rebooting() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return Clock::now() < impl->deaf_until;
}

// --- notices --------------------------------------------------------------------

void Controller::send_notice(const std::string& line) { impl->send_now(line + choice::kLineEnd, false); }

void Controller::send_raw(const std::string& bytes) { impl->send_now(bytes, true); }

void Controller::send_alarm_sample(int16_t x, int16_t y, int16_t z) {
    send_notice("[GI:" + hex(uint16_t(x), 4) + hex(uint16_t(y), 4) + hex(uint16_t(z), 4) + "]");
}

void Controller::send_power_off(int index) {
    send_notice(index == 0 ? choice::kIgnitionOffNotice : choice::kLowVoltageNotice);
}

void Controller::start_alarm_stream(double per_second) {
    stop_alarm_stream();
    if (!(per_second > 0))
        return;
    impl->stream_stop = false;
    impl->streamer = std::thread([this, per_second] {
        // A host far behind makes the stream wait; stopping ends the wait.
        simline::Line::set_cancel(&impl->stream_stop);
        // Paced against the start, so the rate holds however long a send takes.
        simline::Pacer pacer(1.0);
        for (uint64_t n = 0; pacer.wait_for(double(n) / per_second, impl->stream_stop); ++n) {
            std::array<int16_t, 3> a;
            {
                std::lock_guard<std::mutex> lock(impl->mu);
                a = impl->engine.state().measured.acceleration;
            }
            send_alarm_sample(a[0], a[1], a[2]);
        }
    });
}

void Controller::stop_alarm_stream() {
    impl->stream_stop = true;
    impl->line.wake_senders();
    if (impl->streamer.joinable())
        impl->streamer.join();
}

// --- observation --------------------------------------------------------------------

std::vector<std::string> Controller::commands() const {
    std::vector<std::string> list;
    for (const simline::History::Entry& e : impl->history.all())
        list.emplace_back(e.data.begin(), e.data.end());
    return list;
}

void Controller::clear_commands() { impl->history.clear(); }

bool Controller::wait_command(std::string* line, int timeout_ms) { return wait_command("", line, timeout_ms); }

bool Controller::wait_command(const std::string& word, std::string* line, int timeout_ms) {
    auto starts_with_word = [&word](const simline::Bytes& b) {
        return b.size() >= word.size() && std::equal(word.begin(), word.end(), b.begin());
    };
    simline::Bytes b;
    if (!impl->history.wait_next("command:" + word, starts_with_word, &b, timeout_ms))
        return false;
    if (line)
        line->assign(b.begin(), b.end());
    return true;
}

void Controller::on_command(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->on_command = std::move(callback);
}

}  // namespace morasim
