// SPDX-License-Identifier: MIT
// One simulator's serial line: the pseudo-terminal, its I/O thread, the
// stable link path, plugging, reboots, line faults and a bounded history of
// what the host sent. The simulated controllers (vehicle bus, system
// controller, GPS receiver) differ only in the protocol they plug into it.
//
// How a new simulator uses it:
//   1. Implement simline::Protocol: received() gets the host's bytes on the
//      line thread (decode them there, e.g. with simline::LineSplitter for
//      a line protocol, and answer through Line::send); due() lets it answer
//      later; plugged()/unplugged()/rebooted() reset its session state.
//   2. Own a Line built with that protocol and the line's settings (power-on
//      rate, link path, which bytes garbage must avoid, the line end for
//      line protocols); open() and start() it, stop() it before the
//      protocol goes away.
//   3. Send replies and notices with send()/send_units() from any thread:
//      one unit per frame or line, so faults hit whole messages. The line
//      thread itself never waits for room; other threads wait while the host
//      is far behind (simline::Line::set_cancel ends such a wait).
//   4. For a program: parse --link/--run/--at/-v with simline::parse_option
//      and hand the line to simline::serve (signals, --run child, exit
//      status); see sim/line/serve.h. Recorded traffic is paced with
//      simline::Pacer (pacer.h); fixed device paths are reached with
//      fixed_path.h.
#ifndef SIMLINE_LINE_H
#define SIMLINE_LINE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faults.h"

namespace simline {

using Clock = std::chrono::steady_clock;

// What the simulator's side of the protocol plugs into its line.
class Protocol {
public:
    virtual ~Protocol() = default;
    // Bytes the host wrote, on the line thread, in order.
    virtual void received(const uint8_t* bytes, size_t n, Clock::time_point when) = 0;
    // Work due by `now` (delayed replies); returns when it next wants to be
    // called (Clock::time_point::max(): not before new input).
    virtual Clock::time_point due(Clock::time_point now) {
        (void)now;
        return Clock::time_point::max();
    }
    // A new pseudo-terminal is in place / the line was unplugged / the
    // simulated device rebooted keeping its line. Called on the line thread
    // (on the caller's while the thread does not run), with nothing queued
    // for the host any more.
    virtual void plugged() {}
    virtual void unplugged() {}
    virtual void rebooted() {}
};

struct LineSettings {
    std::string link_path;          // stable symbolic link to the device ("" for none)
    // A fixed path (/dev/ttyS0) at which the process sees the device, each
    // new pseudo-terminal bound over it and an empty file over it while
    // unplugged (path_cover.h). The process must have entered a private
    // mount namespace; a bind that cannot be verified fails open()/replug().
    std::string bind_over;
    unsigned baud = 115200;         // the line rate the pseudo-terminal starts at
    Bytes garbage_avoids;           // bytes garbage never holds (frame start, escape)
    int line_end = -1;              // line protocols: the byte that ends each unit (kept when cut)
    size_t history_bytes = 64 * 1024; // host bytes kept for host_bytes()
    size_t max_queued = 1 << 20;    // senders other than the line thread wait above this
};

class Line {
public:
    Line(Protocol& protocol, LineSettings settings);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Opens the pseudo-terminal and points the link at it (done by start()
    // when not yet done). 0, or -1 with error() saying why.
    int open();
    // Starts / stops the line thread. start() returns 0 or -1 (error()).
    int start();
    void stop();
    bool running() const;
    std::string error() const;

    // The path for the host: the link path if there is one, else the
    // pseudo-terminal's; device() is always the pseudo-terminal's.
    std::string path() const;
    std::string device() const;
    bool plugged() const;

    // --- output -------------------------------------------------------------
    // Queues units (frames, lines) laid out one after another in `bytes`,
    // `ends` holding where each ends; faults apply to each unit. Nothing is
    // queued while unplugged.
    void send_units(const Bytes& bytes, const std::vector<size_t>& ends);
    void send(const Bytes& unit) { send_units(unit, {unit.size()}); }
    // Bytes as they are, past the faults.
    void send_raw(const Bytes& bytes);
    // Forgets what waits for the host (the device reset).
    void drop_output();
    // A new host is connecting: what earlier ones left unread is dropped,
    // here and in the pseudo-terminal, and `resync` (if not empty) goes out
    // first, for a host that read part of those stale bytes.
    void new_connection(const Bytes& resync);
    void set_faults(const Faults& faults);
    // Ends a wait for room of the calling thread once *flag is set (null:
    // no such flag).
    static void set_cancel(const std::atomic<bool>* flag);
    // The calling thread never waits for room: what it sends while the host
    // is far behind (or reads nothing at all) is lost, as on a serial line
    // that nobody reads. For a thread whose clock drives several devices.
    static void set_lossy_sender(bool lossy);
    // Wakes every sender waiting for room, to look at its cancel flag.
    void wake_senders();
    static bool on_line_thread();

    // --- plugging -------------------------------------------------------------
    // Closes the pseudo-terminal (the host's reads fail; the link goes) /
    // opens a new one (the link is re-pointed). Also when the line thread
    // does not run, or has ended.
    void unplug();
    int replug();
    // The device reboots keeping its pseudo-terminal: queued output is lost,
    // the protocol's rebooted() runs on the line thread.
    void reboot();

    // --- history ---------------------------------------------------------------
    // The last history_bytes bytes the host wrote (since the last clear).
    Bytes host_bytes() const;
    void clear_host_bytes();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Splits a byte stream into lines at `end` (CR for commands, LF for
// replies); lines longer than `max` are cut there.
class LineSplitter {
public:
    explicit LineSplitter(uint8_t end = '\r', size_t max = 1024) : end(end), max(max) {}
    // Feeds one byte; true with *line (without its end) when a line is whole.
    bool feed(uint8_t b, std::string* line);
    void reset() { partial.clear(); }

private:
    uint8_t end;
    size_t max;
    std::string partial;
};

}  // namespace simline

#endif
