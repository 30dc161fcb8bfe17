// SPDX-License-Identifier: MIT
// One socketcand client's state, apart from its socket: the channel it
// opened, its mode, what it waits to be written, and the state of each
// mode (raw.cpp, bcm.cpp, control.cpp). The server feeds it commands,
// frames and the passing of time; it answers into its output.
#ifndef TELKD_SOCKETCAND_SESSION_H
#define TELKD_SOCKETCAND_SESSION_H

#include "bus.h"
#include "line.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace telkd {
namespace scd {

using Clock = std::chrono::steady_clock;

// A client's output beyond this is not added to: frames stay in its queue
// (and drop there, oldest first), its commands wait unread and its
// statistics are skipped.
constexpr size_t output_high = 64 * 1024;

// What waits to be written, in segments that each go out with write()s of
// their own. Every message is followed by a newline: python-can drops the
// character after the last whole message of each read, and would lose the
// start of the next one without it. The newline after the latest message
// waits for the next message, or for end_line() when none comes: a read
// that ends in a newline makes python-can warn of a buffer without a
// message, and it would warn at almost every read. The greeting and
// "< ok >" go out alone and bare, since python-can takes each as exactly
// one read and compares it whole.
class Output {
public:
    void message(const std::string& text);
    void solo(const std::string& text);
    void error(const std::string& text) { message("< error " + text + " >"); }
    // The newline after the latest message, now.
    void end_line();

    bool empty() const { return segments_.empty(); }
    size_t bytes() const { return bytes_; }
    // The latest message still waits for its newline.
    bool line_open() const { return line_open_; }
    // Messages so far, to tell whether one came.
    unsigned long long count() const { return count_; }
    // The next segment's unwritten part, and whether it goes out alone.
    const std::string& front() const { return segments_.front().text; }
    bool front_solo() const { return segments_.front().solo; }
    // Marks n bytes of the front segment written.
    void written(size_t n);
    // For frames the server wrote past the output (server.cpp): the line
    // state handed back, and the unwritten rest of one, which goes first.
    void set_line_open(bool open) { line_open_ = open; }
    void unwritten(const std::string& text);

private:
    void append(const std::string& text);
    struct Segment {
        std::string text;
        bool solo;
    };
    std::deque<Segment> segments_;
    size_t bytes_ = 0;
    bool line_open_ = false;
    unsigned long long count_ = 0;
};

enum class Mode { unopened, bcm, raw, control };

// Broadcast manager mode: cyclic send jobs and subscriptions.
struct CyclicJob {
    CanFrame frame;
    uint64_t interval_us = 0;
    Clock::time_point next;
    bool failing = false;
};

struct Subscription {
    uint32_t id = 0;
    bool extended = false;
    uint64_t interval_us = 0;   // 0: every frame
    bool changes_only = false;  // a filter: only when masked bytes change
    uint8_t mask_length = 0;
    uint8_t mask[8] = {};
    bool seen = false;          // last received, for the change test
    CanFrame last;
    bool pending = false;       // held back by the throttle
    CanFrame held;
    Clock::time_point allowed;  // throttle: next delivery not before
};

struct Bcm {
    std::vector<CyclicJob> jobs;
    std::vector<Subscription> subscriptions;
};

// Control mode: periodic statistics.
struct Control {
    uint32_t interval_ms = 0;  // 0: off
    Clock::time_point next;
};

struct Counters {
    uint64_t rx_bytes = 0, rx_packets = 0, tx_bytes = 0, tx_packets = 0;
};

// Where a session's frames go to be sent (the server's sender): queued,
// the outcome told later through Session::sent(). False when there is no
// room.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual bool submit(const CanFrame& frame, bool cyclic) = 0;
};

class Session {
public:
    Session(Bus& bus, int channel_count) : bus(bus), channel_count(channel_count) {}

    // One command's text, as the line reader split it out.
    void command(const std::string& text, Clock::time_point now);
    // A frame of the opened channel.
    void frame(const CanFrame& frame, Clock::time_point now);
    // The channel's error status, read by the server now and then.
    void error_status(const uint32_t status[4]);
    // The outcome of a frame sent (cyclic: by a job), the bus's status.
    void sent(const CanFrame& frame, bool cyclic, int status);
    // The earliest time timers() has work; Clock::time_point::max() if none.
    Clock::time_point deadline() const;
    void timers(Clock::time_point now);

    Bus& bus;
    // Sends go here; without one, to the bus at once (the fuzz target).
    Outbox* outbox = nullptr;
    const int channel_count;
    int channel = -1;
    Mode mode = Mode::unopened;
    Output out;
    Counters counters;
    Bcm bcm;
    Control control;
    bool error_reported = false;  // raw mode: the status last told
    uint32_t error_told[4] = {};
    bool opened_now = false;      // set by open, taken by the server
};

// The modes' commands: false when the verb is not one of the mode's.
bool raw_command(Session& s, Args& args);
bool bcm_command(Session& s, Args& args, Clock::time_point now);
bool control_command(Session& s, Args& args, Clock::time_point now);
// send and sendrtr, which raw and broadcast manager modes share.
bool send_command(Session& s, Args& args);
// Sends a frame of the session's channel: a command's, or a cyclic job's
// (whose failure is told once, not every period). A job sends nothing
// while the controller is lost.
void send_frame(Session& s, CanFrame frame, bool cyclic);

void raw_frame(Session& s, const CanFrame& frame);
void bcm_frame(Session& s, const CanFrame& frame, Clock::time_point now);

Clock::time_point bcm_deadline(const Session& s);
void bcm_timers(Session& s, Clock::time_point now);
Clock::time_point control_deadline(const Session& s);
void control_timers(Session& s, Clock::time_point now);

}  // namespace scd
}  // namespace telkd

#endif
