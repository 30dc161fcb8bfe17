// SPDX-License-Identifier: MIT
// A client's commands common to every mode: open, the mode switches, echo
// and sending; the rest go to the mode in force.
#include "session.h"

#include <algorithm>
#include <cstdio>

namespace telkd {
namespace scd {

namespace {
// Messages are gathered into segments of about this size per write().
constexpr size_t segment_size = 16 * 1024;
}  // namespace

// A text goes whole into one segment. The size is tested before the text is added, so segment_size
// is where a segment stops taking more, not a cap: one of 16,383 bytes still takes 100 more and
// ends at 16,483. Nothing is ever joined to a solo segment.
void Output::append(const std::string& text) {
    if (segments_.empty() || segments_.back().solo || segments_.back().text.size() >= segment_size)
        segments_.push_back({std::string(), false});
    segments_.back().text += text;
    bytes_ += text.size();
}

// Writes the newline the previous message still owes, then the text, and leaves its own owed: "a"
// and then "b" give "a\nb" with the line open.
void Output::message(const std::string& text) {
    append(line_open_ ? "\n" + text : text);
    line_open_ = true;
    ++count_;
}

void Output::end_line() {
    if (!line_open_) return;
    append("\n");
    line_open_ = false;
}

// The owed newline goes into the segment before, so this one holds the bare text. The line is left
// closed, and the next message starts a fresh segment without a leading newline.
void Output::solo(const std::string& text) {
    end_line();
    segments_.push_back({text, true});
    bytes_ += text.size();
    ++count_;
}

// Puts the rest at the very front, ahead of messages already queued. count_ stays as it is, since
// no new message came.
void Output::unwritten(const std::string& text) {
    segments_.push_front({text, false});
    bytes_ += text.size();
}

// Needs a segment to be there. n counts within the front segment alone: a larger n drops that
// segment and does not run on into the next, so each write() must be accounted for by itself.
void Output::written(size_t n) {
    Segment& s = segments_.front();
    if (n >= s.text.size()) {
        bytes_ -= s.text.size();
        segments_.pop_front();
    } else {
        s.text.erase(0, n);
        bytes_ -= n;
    }
}

namespace {

bool open_command(Session& s, Args& args) {
    std::string name, error;
    if (!args.word(name, error) || !args.end(error)) {
        s.out.error(error);
        return true;
    }
    if (s.mode != Mode::unopened) {
        s.out.error("a bus is open already");
        return true;
    }
    // "can1" gives 1; "can10" has five characters and stays -1; "can5" gives 5 and is refused when
    // channel_count is 2.
    int channel = -1;
    if (name.size() == 4 && name.compare(0, 3, "can") == 0 && name[3] >= '0' && name[3] <= '9')
        channel = name[3] - '0';
    if (channel < 0 || channel >= s.channel_count) {
        s.out.error("no such bus " + shown(name));
        return true;
    }
    s.channel = channel;
    s.mode = Mode::bcm;
    s.opened_now = true;
    s.out.solo("< ok >");
    return true;
}

// False means only that the verb is no mode switch. A switch that was refused is still true, as
// its error is already told. Nothing but s.mode changes here: cyclic jobs, subscriptions and the
// statistics interval stay.
bool mode_command(Session& s, Args& args) {
    static const struct {
        const char* verb;
        Mode mode;
    } switches[] = {{"rawmode", Mode::raw}, {"bcmmode", Mode::bcm}, {"controlmode", Mode::control}};
    for (const auto& sw : switches) {
        if (args.verb() != sw.verb) continue;
        std::string error;
        if (!args.end(error)) {
            s.out.error(error);
        } else if (s.mode == Mode::unopened) {
            s.out.error("no bus open");
        } else {
            s.mode = sw.mode;
            s.out.solo("< ok >");
        }
        return true;
    }
    return false;
}

}  // namespace

void send_frame(Session& s, CanFrame frame, bool cyclic) {
    frame.channel = static_cast<uint8_t>(s.channel);
    frame.stamp = {0, 0};
    // Periods missed while the controller is lost are not made up.
    if (cyclic && !s.bus.reachable()) return;
    // Both ways are meant to end in Session::sent(): here at once with the bus's status, through
    // the outbox later, when the outcome is known.
    if (!s.outbox) {
        s.sent(frame, cyclic, s.bus.send(frame));
    } else if (!s.outbox->submit(frame, cyclic) && !cyclic) {
        // A job's frame that finds no room waits for its next period.
        s.out.error("send queue full");
    }
}

// A cyclic frame's job is looked up again by id and frame format, because the outcome may come
// after the job list changed. With statuses 0, 5, 5, 0, 5 the job's failure is told at the first
// and the last 5. The counters rise even when the job is gone.
void Session::sent(const CanFrame& frame, bool cyclic, int status) {
    if (status == 0) {
        counters.tx_packets++;
        counters.tx_bytes += frame.remote ? 0 : frame.length;
    }
    bool told = false;  // a job's failure that was told already
    if (cyclic) {
        auto job = std::find_if(bcm.jobs.begin(), bcm.jobs.end(), [&](const CyclicJob& j) {
            return j.frame.id == frame.id && j.frame.extended == frame.extended;
        });
        if (job == bcm.jobs.end()) return;  // deleted meanwhile
        told = job->failing;
        job->failing = status != 0;
    }
    if (status != 0 && !told) out.error("send failed with status " + std::to_string(status));
}

bool send_command(Session& s, Args& args) {
    bool remote = args.verb() == "sendrtr";
    if (!remote && args.verb() != "send") return false;
    CanFrame frame;
    std::string error;
    if (!args.frame(frame, remote, error) || !args.end(error))
        s.out.error(error);
    else
        send_frame(s, frame, false);
    return true;
}

// echo, open and the mode switches are tried before the mode's own commands, so they are
// recognised in every mode, and echo even before a bus is open.
void Session::command(const std::string& text, Clock::time_point now) {
    Args args(text);
    if (args.verb().empty()) {
        out.error("empty command");
        return;
    }
    if (args.verb() == "echo") {
        std::string error;
        if (args.end(error))
            out.message("< echo >");
        else
            out.error(error);
        return;
    }
    if (args.verb() == "open") {
        open_command(*this, args);
        return;
    }
    if (mode_command(*this, args)) return;
    bool known = false;
    switch (mode) {
    case Mode::unopened:
        out.error("no bus open");
        return;
    case Mode::raw:
        known = raw_command(*this, args);
        break;
    case Mode::bcm:
        known = bcm_command(*this, args, now);
        break;
    case Mode::control:
        known = control_command(*this, args, now);
        break;
    }
    if (!known) out.error("unknown command " + shown(args.verb()));
}

// Received frames are counted in every mode; in control mode the counting is all that happens to
// them.
void Session::frame(const CanFrame& frame, Clock::time_point now) {
    counters.rx_packets++;
    counters.rx_bytes += frame.remote ? 0 : frame.length;
    if (mode == Mode::raw)
        raw_frame(*this, frame);
    else if (mode == Mode::bcm)
        bcm_frame(*this, frame, now);
}

// Both modes' deadlines count whatever the mode in force, just as timers() runs both.
Clock::time_point Session::deadline() const {
    Clock::time_point t = bcm_deadline(*this);
    Clock::time_point c = control_deadline(*this);
    return c < t ? c : t;
}

void Session::timers(Clock::time_point now) {
    bcm_timers(*this, now);
    control_timers(*this, now);
}

}  // namespace scd
}  // namespace telkd
