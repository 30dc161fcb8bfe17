// The simulated system controller's line side: one serving thread owns the
// pseudo-terminal, assembles command lines, hands them to the command engine
// (or to a scripted answer) and writes what is due to the line whenever the
// line can take it (poll for POLLOUT, never a blocking write). Other threads
// only queue lines and wake it.
#include "mora_sim.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "engine.h"
#include "pty.h"
#include "request.h"

namespace morasim {

namespace {

int millis_until(Clock::time_point t, Clock::time_point now) {
    if (t <= now)
        return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
    return int(std::min<long long>(ms, 1000));
}

}  // namespace

struct Controller::Impl {
    std::string link;
    telksim::Pty pty;
    int wake_fd = -1;
    std::thread thread;
    bool running = false;  // guarded by mu

    mutable std::mutex mu;
    std::condition_variable changed;
    Engine engine;

    struct Scripted {
        Answer answer;
        std::string word;
    };
    std::deque<Scripted> script;
    bool silent = false;
    Clock::time_point deaf_until{};

    LineFaults faults;
    std::mt19937 rng{1};

    // Command record: history[0] is command number `first`.
    std::deque<std::string> history;
    uint64_t first = 0;
    uint64_t returned = 0;  // next number wait_command hands out
    std::function<void(const std::string&)> on_command;

    // Output: lines due at a time, in order; `writing` is what the line has
    // not yet taken.
    struct Due {
        Clock::time_point when;
        std::string bytes;
    };
    std::deque<Due> due;
    std::string writing;

    // Line assembly (serving thread only).
    std::string line;
    bool overlong = false;

    void wake() {
        uint64_t one = 1;
        if (wake_fd >= 0 && ::write(wake_fd, &one, sizeof one) < 0) {
            // The counter is saturated: a wake-up is pending anyway.
        }
    }

    // --- output (mu held) ----------------------------------------------------
    Clock::time_point last_due() const { return due.empty() ? Clock::time_point{} : due.back().when; }

    // Queues a line with the line faults applied, in order behind the rest.
    void queue_line(std::string text, Clock::time_point when) {
        text += choice::kLineEnd;
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (faults.cut_fraction > 0 && chance(rng) < faults.cut_fraction)
            text.resize(std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng));
        if (faults.drop_fraction > 0 && !text.empty() && chance(rng) < faults.drop_fraction)
            text.erase(std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng), 1);
        if (faults.garbage_fraction > 0 && chance(rng) < faults.garbage_fraction) {
            std::string garbage;
            int n = std::uniform_int_distribution<int>(1, 4)(rng);
            for (int i = 0; i < n; ++i) {
                char c;
                do
                    c = char(std::uniform_int_distribution<int>(1, 255)(rng));
                while (c == '\r' || c == '\n');
                garbage += c;
            }
            text = garbage + text;
        }
        queue_bytes(std::move(text), when);
    }

    void queue_bytes(std::string bytes, Clock::time_point when) {
        due.push_back({std::max(when, last_due()), std::move(bytes)});
        wake();
    }

    void queue_output(const Output& out, Clock::time_point when) {
        for (const std::string& l : out.lines)
            queue_line(l, when);
    }

    void start_reboot(Clock::time_point now) {
        deaf_until = now + std::chrono::milliseconds(choice::kRebootSilentMs);
        engine.reboot(now);
    }

    // --- commands (serving thread) ----------------------------------------------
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

    void record(const std::string& command) {
        history.push_back(command);
        while (history.size() > choice::kHistoryLimit) {
            history.pop_front();
            ++first;
        }
    }

    void answer(const std::string& command, Clock::time_point now) {
        if (silent || now < deaf_until)
            return;
        Answer a;
        if (!take_scripted(command, &a))
            a = Answer::own();
        Clock::time_point when = now + std::chrono::milliseconds(faults.stall_ms);
        switch (a.kind) {
        case Answer::Line:
            return queue_line(a.text, when);
        case Answer::Raw:
            return queue_bytes(a.text, when);
        case Answer::Nothing:
            return;
        case Answer::NoticeFirst:
            queue_line(a.text, now);
            break;
        case Answer::Late:
            when += std::chrono::milliseconds(a.delay_ms);
            break;
        case Answer::Own:
            break;
        }
        Output out = engine.handle(command, now);
        queue_output(out, when);
        if (out.reboot)
            start_reboot(now);
    }

    void command_line(const std::string& command) {
        std::function<void(const std::string&)> callback;
        {
            std::lock_guard<std::mutex> lock(mu);
            record(command);
            answer(command, Clock::now());
            callback = on_command;
        }
        changed.notify_all();
        if (callback)
            callback(command);
    }

    void take_bytes(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char c = p[i];
            if (c == '\r' || c == '\n') {
                if (!line.empty()) {
                    std::string command;
                    command.swap(line);
                    if (overlong) {
                        // Too long for the controller: it reads the cut line and
                        // cannot make sense of it.
                        std::lock_guard<std::mutex> lock(mu);
                        record(command);
                        if (!silent && Clock::now() >= deaf_until)
                            queue_line(choice::kErrUnknown, Clock::now());
                        changed.notify_all();
                    } else {
                        command_line(command);
                    }
                }
                overlong = false;
            } else if (line.size() < choice::kMaxCommandLength) {
                line += c;
            } else {
                overlong = true;
            }
        }
    }

    // --- serving loop -----------------------------------------------------------
    void serve() {
        char buf[512];
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard<std::mutex> lock(mu);
                if (!running)
                    return;
                Clock::time_point now = Clock::now();
                while (!due.empty() && due.front().when <= now) {
                    writing += due.front().bytes;
                    due.pop_front();
                }
                if (!due.empty())
                    timeout = millis_until(due.front().when, now);
            }
            pollfd fds[2] = {{pty.master(), short(POLLIN | (writing.empty() ? 0 : POLLOUT)), 0},
                             {wake_fd, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                if (::read(wake_fd, &count, sizeof count) < 0) {
                    // Nothing to drain.
                }
            }
            if (fds[0].revents & POLLIN) {
                ssize_t n = ::read(pty.master(), buf, sizeof buf);
                if (n > 0)
                    take_bytes(buf, size_t(n));
            }
            if (!writing.empty() && (fds[0].revents & POLLOUT)) {
                ssize_t n = ::write(pty.master(), writing.data(), writing.size());
                if (n > 0)
                    writing.erase(0, size_t(n));
            }
            // A hang-up with nobody on the other end is not an error: the
            // controller holds its own slave descriptor, so it comes back when
            // a host opens the line. Avoid spinning on it meanwhile.
            if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLIN))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

Controller::Controller() : impl(new Impl) {}

Controller::Controller(const std::string& link_path) : impl(new Impl) { impl->link = link_path; }

Controller::~Controller() {
    stop();
    if (impl->wake_fd >= 0)
        ::close(impl->wake_fd);
    if (!impl->link.empty())
        ::unlink(impl->link.c_str());
}

int Controller::start() {
    if (impl->thread.joinable())
        return 0;
    if (!impl->pty.is_open() && impl->pty.open() != 0)
        return -1;
    if (impl->wake_fd < 0)
        impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake_fd < 0)
        return -1;
    if (!impl->link.empty() && telksim::point_link(impl->link, impl->pty.slave_path()) != 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        impl->running = true;
    }
    impl->thread = std::thread([this] { impl->serve(); });
    return 0;
}

void Controller::stop() {
    {
        std::lock_guard<std::mutex> lock(impl->mu);
        impl->running = false;
    }
    impl->wake();
    if (impl->thread.joinable())
        impl->thread.join();
}

std::string Controller::path() const { return impl->link.empty() ? impl->pty.slave_path() : impl->link; }

std::string Controller::device_path() const { return impl->pty.slave_path(); }

// --- state -------------------------------------------------------------------

State Controller::state() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return impl->engine.state();
}

void Controller::change(const std::function<void(State&)>& edit) {
    std::lock_guard<std::mutex> lock(impl->mu);
    Clock::time_point now = Clock::now();
    for (const std::string& notice : impl->engine.change(edit, now))
        impl->queue_line(notice, now);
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

void Controller::set_line_faults(const LineFaults& faults) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->faults = faults;
    impl->rng.seed(faults.seed);
}

void Controller::reboot() {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->due.clear();  // what it had not sent yet is lost
    impl->start_reboot(Clock::now());
}

bool Controller::rebooting() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return Clock::now() < impl->deaf_until;
}

// --- notices --------------------------------------------------------------------

void Controller::send_notice(const std::string& line) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->queue_line(line, Clock::now());
}

void Controller::send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->queue_bytes(bytes, Clock::now());
}

void Controller::send_alarm_sample(int16_t x, int16_t y, int16_t z) {
    send_notice("[GI:" + hex(uint16_t(x), 4) + hex(uint16_t(y), 4) + hex(uint16_t(z), 4) + "]");
}

void Controller::send_power_off(int index) {
    send_notice(index == 0 ? choice::kIgnitionOffNotice : choice::kLowVoltageNotice);
}

// --- observation --------------------------------------------------------------------

std::vector<std::string> Controller::commands() const {
    std::lock_guard<std::mutex> lock(impl->mu);
    return std::vector<std::string>(impl->history.begin(), impl->history.end());
}

void Controller::clear_commands() {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->first += impl->history.size();
    impl->history.clear();
    impl->returned = impl->first;
}

bool Controller::wait_command(std::string* line, int timeout_ms) {
    std::unique_lock<std::mutex> lock(impl->mu);
    auto available = [this] { return impl->first + impl->history.size() > impl->returned; };
    if (!impl->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), available))
        return false;
    // Commands that fell out of the bounded record are skipped.
    impl->returned = std::max(impl->returned, impl->first);
    if (line)
        *line = impl->history[size_t(impl->returned - impl->first)];
    ++impl->returned;
    return true;
}

void Controller::on_command(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->on_command = std::move(callback);
}

}  // namespace morasim
