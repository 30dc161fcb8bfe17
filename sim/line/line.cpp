// SPDX-License-Identifier: MIT
// A simulator's line (see line.h): plugging, commands, the output queue and
// the I/O loop; the faults are faults.cpp's, the cover over a fixed device
// path is path_cover.cpp's.
//
// One I/O thread owns the pseudo-terminal: it reads what the host writes and
// hands it to the protocol, and writes the output queue to the line whenever
// the line can take more (poll for POLLOUT, never a blocking write), so it
// never deadlocks on a host that stops reading. Other threads only append
// to the output queue.
#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "link_path.h"
#include "path_cover.h"
#include "pty.h"

namespace simline {

namespace {

// Set on every line's I/O thread: that thread never waits for room in an
// output queue, since it is the one that empties them.
thread_local bool io_thread = false;
// Set by a sending thread whose stop request also ends a wait for room.
thread_local const std::atomic<bool>* cancel_flag = nullptr;
// Set by a sending thread that must never wait (a clock that drives
// several devices): what finds no room is lost.
thread_local bool lossy_sender = false;

// One stretch of output: written after an optional pause.
struct Chunk {
    unsigned stall_ms = 0;
    Bytes bytes;
};

}  // namespace

struct Line::Impl {
    Protocol& protocol;
    const LineSettings settings;

    // --- plug state, commands, history (guarded by m) ---------------------------
    mutable std::mutex m;
    std::condition_variable done;
    LinkPath link;
    std::string pty_path;
    std::string error;
    bool is_plugged = false;
    enum class Command { none, unplug, replug, reboot };
    Command command = Command::none;
    uint64_t issued = 0, finished = 0;  // command serial numbers
    int command_result = 0;
    std::atomic<bool> alive{false};     // the line thread runs its loop (set under m)
    Bytes raw;                          // host bytes, trimmed to history_bytes
    std::mutex command_m;               // one command at a time
    const PathCover cover;

    // --- output queue (guarded by out_m) -------------------------------------------
    std::mutex out_m;
    std::condition_variable out_space;
    std::deque<Chunk> out;
    size_t out_bytes = 0;
    bool fresh_start = false;  // drop the chunk being written and what the host left unread
    FaultInjector injector;

    // --- the line thread's own -------------------------------------------------------
    Pty pty;
    int wake[2] = {-1, -1};
    std::thread io;
    std::atomic<bool> stopping{false};
    Chunk current;
    size_t current_off = 0;
    bool current_stalled = false;
    Clock::time_point stall_until{};

    Impl(Protocol& p, LineSettings s)
        : protocol(p), settings(std::move(s)), link(settings.link_path), cover(settings.bind_over),
          injector(settings.line_end, settings.garbage_avoids) {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            wake[0] = wake[1] = -1;
    }
    ~Impl() {
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }

    void poke() {
        char c = 1;
        if (wake[1] >= 0 && ::write(wake[1], &c, 1) < 0) {
            // A full pipe is already a pending wake-up.
        }
    }

    // --- plugging (on the line thread, or while it does not run) ------------------------

    int plug() {
        std::string why;
        {
            std::lock_guard<std::mutex> g(m);
            if (is_plugged)
                return 0;
            if (pty.open(settings.baud) != 0) {
                error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
                return -1;
            }
            if (link.point(pty.slave_path(), &why) != 0) {
                error = why;
                pty.close();
                return -1;
            }
            if (cover.show(pty.slave_path(), &why) != 0) {
                error = why;
                link.remove();
                pty.close();
                return -1;
            }
            pty_path = pty.slave_path();
            is_plugged = true;
        }
        reset_output(true);
        protocol.plugged();
        return 0;
    }

    void unplug() {
        {
            std::lock_guard<std::mutex> g(m);
            link.remove();
            if (is_plugged)
                cover.cover();
            pty.close();
            is_plugged = false;
        }
        reset_output(true);
        protocol.unplugged();
    }

    void reboot() {
        reset_output(false);
        protocol.rebooted();
    }

    // Forgets queued output; with `chunk` also the rest of the one being
    // written.
    void reset_output(bool chunk) {
        if (chunk) {
            current = Chunk();
            current_off = 0;
            current_stalled = false;
        }
        std::lock_guard<std::mutex> g(out_m);
        out.clear();
        out_bytes = 0;
        out_space.notify_all();
    }

    // Runs the command asked for, if any (on the line thread).
    void run_command() {
        Command c;
        uint64_t serial;
        {
            std::lock_guard<std::mutex> g(m);
            c = command;
            serial = issued;
            command = Command::none;
        }
        if (c == Command::none)
            return;
        int result = perform(c);
        std::lock_guard<std::mutex> g(m);
        command_result = result;
        finished = serial;
        done.notify_all();
    }

    int perform(Command c) {
        switch (c) {
        case Command::unplug:
            unplug();
            return 0;
        case Command::replug:
            return plug();
        case Command::reboot:
            reboot();
            return 0;
        case Command::none:
            break;
        }
        return 0;
    }

    // Has the line thread do `c`, or does it here when the thread does not
    // run or has ended.
    int order(Command c) {
        std::lock_guard<std::mutex> one(command_m);
        std::unique_lock<std::mutex> g(m);
        if (alive && !io_thread) {
            uint64_t serial = ++issued;
            command = c;
            poke();
            done.wait(g, [&] { return finished == serial || !alive; });
            if (finished == serial)
                return command_result;
            if (command == Command::none)
                return command_result;  // taken and done just before the thread ended
            command = Command::none;    // the thread ended first: do it here
        }
        g.unlock();
        return perform(c);
    }

    // --- output ---------------------------------------------------------------------

    void append_locked(unsigned stall, const uint8_t* p, size_t n) {
        if (n == 0)
            return;
        if (stall > 0 || out.empty())
            out.push_back(Chunk{stall, {}});
        out.back().bytes.insert(out.back().bytes.end(), p, p + n);
        out_bytes += n;
    }

    bool plugged_now() const {
        std::lock_guard<std::mutex> g(m);
        return is_plugged;
    }

    // Senders wait while the host is far behind; the line thread itself
    // (replies, responders) never waits, it is the one that drains.
    void wait_for_room() {
        if (io_thread)
            return;
        std::unique_lock<std::mutex> g(out_m);
        out_space.wait(g, [&] {
            return out_bytes < settings.max_queued || stopping || !alive_now() || (cancel_flag && *cancel_flag);
        });
    }
    bool alive_now() const { return alive; }

    void queue(const Bytes& bytes, const std::vector<size_t>* ends) {
        if (bytes.empty() || !plugged_now())
            return;
        if (lossy_sender) {
            std::lock_guard<std::mutex> g(out_m);
            if (out_bytes >= settings.max_queued)
                return;
        } else {
            wait_for_room();
        }
        bool was_empty;
        {
            std::lock_guard<std::mutex> g(out_m);
            was_empty = out.empty();
            if (!ends || !injector.faults().any()) {
                append_locked(0, bytes.data(), bytes.size());
            } else {
                size_t begin = 0;
                for (size_t end : *ends) {
                    end = std::min(end, bytes.size());
                    if (end <= begin)
                        continue;
                    Bytes f(bytes.begin() + long(begin), bytes.begin() + long(end));
                    injector.damage(f);
                    append_locked(injector.faults().stall_ms, f.data(), f.size());
                    begin = end;
                }
            }
        }
        if (was_empty)
            poke();
    }

    // --- the line thread ---------------------------------------------------------------

    void run() {
        io_thread = true;
        uint8_t buf[4096];
        while (!stopping) {
            run_command();
            int fd = pty.master();
            bool want_write = fd >= 0 && refill();
            int timeout = 200;
            auto now = Clock::now();
            if (want_write && current_stalled) {
                if (now < stall_until) {
                    timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(stall_until - now).count()) + 1;
                    want_write = false;
                } else {
                    current_stalled = false;
                }
            }
            Clock::time_point next = protocol.due(now);
            if (next != Clock::time_point::max()) {
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
                timeout = std::min<int>(timeout, int(std::max<long>(0, long(wait) + 1)));
            }
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, short(POLLIN | (want_write ? POLLOUT : 0)), 0}};
            int n = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
            if (n < 0 && errno != EINTR)
                break;
            if (n < 0)
                continue;
            if (fds[0].revents & POLLIN)
                while (::read(wake[0], buf, sizeof buf) > 0) {
                }
            if (fd >= 0 && (fds[1].revents & POLLIN)) {
                ssize_t got = ::read(fd, buf, sizeof buf);
                if (got > 0)
                    received(buf, size_t(got));
            } else if (fd >= 0 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                // Only a hang-up forced on the line gets here (the simulator
                // holds a slave descriptor itself); wait instead of spinning.
                ::poll(fds, 1, 50);
            }
            protocol.due(Clock::now());
            if (fd >= 0 && fd == pty.master() && (fds[1].revents & POLLOUT))
                write_some(fd);
        }
        {
            std::lock_guard<std::mutex> g(m);
            alive = false;
            done.notify_all();
        }
        std::lock_guard<std::mutex> o(out_m);
        out_space.notify_all();
    }

    void received(const uint8_t* p, size_t n) {
        {
            std::lock_guard<std::mutex> g(m);
            raw.insert(raw.end(), p, p + n);
            if (raw.size() > 2 * settings.history_bytes)
                raw.erase(raw.begin(), raw.end() - long(settings.history_bytes));
        }
        protocol.received(p, n, Clock::now());
    }

    // Makes sure `current` holds bytes to write; false when nothing waits.
    bool refill() {
        {
            std::lock_guard<std::mutex> g(out_m);
            if (fresh_start) {
                fresh_start = false;
                pty.discard_unread();
                current = Chunk();
                current_off = 0;
                current_stalled = false;
            }
        }
        if (current_off < current.bytes.size())
            return true;
        std::lock_guard<std::mutex> g(out_m);
        if (out.empty())
            return false;
        current = std::move(out.front());
        out.pop_front();
        current_off = 0;
        if (current.stall_ms > 0) {
            current_stalled = true;
            stall_until = Clock::now() + std::chrono::milliseconds(current.stall_ms);
        }
        return true;
    }

    void write_some(int fd) {
        // What the protocol did with the input just read (a new connection)
        // takes effect before anything more is written.
        if (!refill() || current_stalled)
            return;
        size_t before = current_off;
        while (current_off < current.bytes.size()) {
            ssize_t n = ::write(fd, current.bytes.data() + current_off, current.bytes.size() - current_off);
            if (n <= 0)
                break;
            current_off += size_t(n);
        }
        if (current_off == before)
            return;
        std::lock_guard<std::mutex> g(out_m);
        out_bytes -= std::min(out_bytes, current_off - before);
        if (out_bytes < settings.max_queued)
            out_space.notify_all();
    }
};

Line::Line(Protocol& protocol, LineSettings settings) : impl(new Impl(protocol, std::move(settings))) {}

Line::~Line() {
    stop();
    std::lock_guard<std::mutex> g(impl->m);
    impl->link.remove();
    impl->pty.close();
}

int Line::open() { return impl->plug(); }

int Line::start() {
    {
        std::lock_guard<std::mutex> g(impl->m);
        if (impl->alive)
            return 0;
        if (impl->wake[0] < 0) {
            impl->error = "cannot make the wake-up pipe";
            return -1;
        }
    }
    if (impl->io.joinable())
        impl->io.join();  // ended on its own
    if (impl->plug() != 0)
        return -1;
    impl->stopping = false;
    {
        std::lock_guard<std::mutex> g(impl->m);
        impl->alive = true;
    }
    impl->io = std::thread([this] { impl->run(); });
    return 0;
}

void Line::stop() {
    impl->stopping = true;
    {
        std::lock_guard<std::mutex> g(impl->out_m);
        impl->out_space.notify_all();
    }
    impl->poke();
    if (impl->io.joinable())
        impl->io.join();
}

bool Line::running() const { return impl->alive_now(); }

std::string Line::error() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->error;
}

std::string Line::path() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->link.empty() ? impl->pty_path : impl->link.path();
}

std::string Line::device() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->pty_path;
}

bool Line::plugged() const { return impl->plugged_now(); }

void Line::send_units(const Bytes& bytes, const std::vector<size_t>& ends) { impl->queue(bytes, &ends); }

void Line::send_raw(const Bytes& bytes) { impl->queue(bytes, nullptr); }

void Line::drop_output() { impl->reset_output(false); }

void Line::new_connection(const Bytes& resync) {
    {
        std::lock_guard<std::mutex> g(impl->out_m);
        impl->out.clear();
        impl->out_bytes = 0;
        impl->fresh_start = true;
        if (!resync.empty())
            impl->append_locked(0, resync.data(), resync.size());
        impl->out_space.notify_all();
    }
    if (!io_thread)
        impl->poke();
}

void Line::set_faults(const Faults& faults) {
    std::lock_guard<std::mutex> g(impl->out_m);
    impl->injector.set(faults);
}

void Line::set_cancel(const std::atomic<bool>* flag) { cancel_flag = flag; }

void Line::set_lossy_sender(bool lossy) { lossy_sender = lossy; }

void Line::wake_senders() {
    std::lock_guard<std::mutex> g(impl->out_m);
    impl->out_space.notify_all();
}

bool Line::on_line_thread() { return io_thread; }

void Line::unplug() { impl->order(Impl::Command::unplug); }

int Line::replug() { return impl->order(Impl::Command::replug); }

void Line::reboot() { impl->order(Impl::Command::reboot); }

Bytes Line::host_bytes() const {
    std::lock_guard<std::mutex> g(impl->m);
    size_t keep = std::min(impl->raw.size(), impl->settings.history_bytes);
    return Bytes(impl->raw.end() - long(keep), impl->raw.end());
}

void Line::clear_host_bytes() {
    std::lock_guard<std::mutex> g(impl->m);
    impl->raw.clear();
}

bool LineSplitter::feed(uint8_t b, std::string* line) {
    if (b == end || partial.size() >= max) {
        *line = std::move(partial);
        partial.clear();
        if (b != end)
            partial.push_back(char(b));
        return true;
    }
    partial.push_back(char(b));
    return false;
}

}  // namespace simline
