// SPDX-License-Identifier: MIT
// The server's thread: the listener, the clients' sockets, their sessions'
// timers and the beacon, in one poll loop. Frames arrive on the bus's
// thread into each client's bounded queue; the loop takes them from there,
// so the bus never waits on a client. Nor does the loop wait on the bus:
// sends and error-status reads go to the sender's thread (sender.h).
//
// A raw-mode client with nothing else waiting gets its frames written on
// the bus's thread itself, without blocking: a frame then costs one write
// per client instead of waking the loop as well, which at the line rate is
// most of the server's work; the frames of one read of the line go out in
// one write. The loop grants that only while it has nothing to write to
// the client, and takes it back (under the client's lock) before it
// handles anything of the client's; a write that does not go through
// whole ends it until the loop has written the rest.
#include "socketcand.h"

#include "beacon.h"
#include "line.h"
#include "log.h"
#include "sender.h"
#include "session.h"
#include "tcp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace telkd {

using scd::Clock;
using scd::output_high;
using std::chrono::milliseconds;

namespace {

// After the greeting or an "< ok >" the client gets nothing else for this
// long: python-can reads each of them with one recv() and compares it
// whole, so a frame in the same read would fail its opening.
constexpr milliseconds quiet_after_solo(50);
// A client cut off for bad input gets this long to read the error (and
// to end its side, see read_client).
constexpr milliseconds closing_grace(2000);
// The newline after a client's latest message waits this long for the
// next message to lead (see Output).
constexpr milliseconds line_end_wait(200);
constexpr milliseconds beacon_period(3000);
constexpr auto drop_log_period = std::chrono::seconds(10);

// "ADDR:PORT", IPv6 addresses in brackets.
std::string address_text(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    return host;
}

void write_once(int fd, const char* text) {
    ssize_t ignored = ::send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

}  // namespace

struct Client final : FrameSink, scd::Outbox {
    Client(SocketcandServer::Impl& server, uint64_t id, int fd, std::string peer, std::string user, Bus& bus,
           int channels, size_t max_line, size_t max_frames)
        : server(server), id(id), fd(fd), peer(std::move(peer)), user(std::move(user)), session(bus, channels),
          reader(max_line), max_frames(max_frames) {
        session.outbox = this;
    }
    ~Client() override { ::close(fd); }

    void deliver(const CanFrame& frame) override;
    void deliver_batch(const CanFrame* frames, size_t count) override;
    bool submit(const CanFrame& frame, bool cyclic) override;

    SocketcandServer::Impl& server;
    const uint64_t id;  // names its sends' outcomes
    const int fd;
    const std::string peer;
    const std::string user;  // whose place it takes
    Clock::time_point last_command;  // idle since, until a channel is open
    scd::Session session;
    scd::LineReader reader;
    bool attached = false;
    bool closing = false;
    bool placed = true;  // holds its place among the admitted clients
    bool shut = false;  // closing, and its output ended
    bool gone = false;  // to be removed
    bool held = false;  // frames left in the queue while the output was full
    Clock::time_point quiet_until;
    Clock::time_point close_by;
    Clock::time_point line_end_at;            // when the open line ends
    unsigned long long line_end_count = ~0ull;  // the output's count then

    // Shared with the bus's thread.
    std::mutex mutex;
    std::deque<CanFrame> queue;
    size_t max_frames;
    unsigned long long dropped = 0;
    bool direct = false;     // the bus's thread may write frames itself
    bool granted = false;    // direct was granted since the last take_back
    bool line_open = false;  // since granted: the output's line state
    std::string rest;        // the unwritten end of a direct write
    std::string batch_text;  // a direct write's text, kept for its capacity
    scd::Counters direct_rx;  // frames written directly, not yet counted
    unsigned long long direct_count = 0;

    // Takes direct writing back, with what it did.
    void take_back();
    unsigned long long direct_seen = 0;  // direct_count at the last take_back
    // Grants direct writing when the client has nothing else waiting.
    void grant(Clock::time_point now);

    unsigned long long dropped_counted = 0;  // in the server's total
    unsigned long long dropped_logged = 0;
    Clock::time_point drop_logged_at;
};

struct SocketcandServer::Impl {
    Impl(Bus& bus, const SocketcandOptions& options) : bus(bus), options(options), sender(bus, [this] { wake(); }) {}

    void wake() {
        if (!woken.exchange(true)) {
            uint64_t one = 1;
            ssize_t ignored = ::write(wake_fd, &one, sizeof one);
            (void)ignored;
        }
    }

    bool listen(std::string& error);
    void run();
    void accept_clients(Clock::time_point now);
    void read_client(Client& c, Clock::time_point now);
    void write_client(Client& c, Clock::time_point now);
    void drain(Client& c, Clock::time_point now);
    void end_line(Client& c, Clock::time_point now);
    void take_outcomes();
    void watch_errors();
    void close_client(Client& c);
    void begin_closing(Client& c, Clock::time_point now);
    void give_place_up(Client& c);
    void apply_limits();
    Clock::time_point close_idle(Client& c, Clock::time_point now);

    Bus& bus;
    const SocketcandOptions options;
    svc::Listener listener{"socketcand"};
    svc::RefusalLog refusals{"socketcand"};
    svc::Admission admission;
    size_t max_frames = 1;  // a new client's queue

    // Limits a reload gave, applied by the loop.
    std::mutex limits_lock;
    bool limits_changed = false;
    svc::ConnectionLimits next_limits;
    size_t next_queued_bytes = 0;
    int wake_fd = -1;
    std::string bound;
    bool loopback = false;  // bound to a loopback address
    std::atomic<bool> woken{false};
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::list<std::unique_ptr<Client>> clients;
    std::unique_ptr<scd::Beacon> beacon;
    std::string beacon_text;
    Clock::time_point next_beacon;
    std::atomic<unsigned long long> dropped_total{0};
    // Sends and error-status reads, off the loop's thread; what they
    // brought, taken by the loop.
    scd::Sender sender;
    uint64_t next_client_id = 1;
    std::vector<scd::Sender::Outcome> outcomes;
    std::vector<scd::Sender::ErrorStatus> errors;
};

bool Client::submit(const CanFrame& frame, bool cyclic) { return server.sender.submit(id, frame, cyclic); }

void Client::deliver(const CanFrame& frame) { deliver_batch(&frame, 1); }

void Client::deliver_batch(const CanFrame* frames, size_t count) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (direct && queue.empty()) {
            // The whole batch in one write: each frame after the newline
            // that ends the line before it, the last line left open.
            std::string& text = batch_text;
            text.clear();
            for (size_t i = 0; i < count; ++i) {
                if (i > 0 || line_open) text += '\n';
                scd::append_frame(text, frames[i], false);
            }
            ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bool was_open = line_open;
                line_open = true;
                direct_count += count;
                for (size_t i = 0; i < count; ++i) {
                    direct_rx.rx_packets++;
                    direct_rx.rx_bytes += frames[i].remote ? 0 : frames[i].length;
                }
                if (static_cast<size_t>(n) == text.size()) {
                    // The loop ends the line later: it needs to know of
                    // it only when the line was closed.
                    if (was_open) return;
                } else {
                    rest = text.substr(static_cast<size_t>(n));
                    direct = false;
                }
                server.wake();
                return;
            }
            // Full (or failed): the loop takes over and finds out which.
            direct = false;
        }
        // Frames already waiting mean the loop knows of the queue: it was
        // woken for them, or it holds them until the client's output has
        // room again (held). Waking it for each read of the line would only
        // make it find the same full output, a thousand times a second.
        bool told = !queue.empty();
        for (size_t i = 0; i < count; ++i) {
            if (queue.size() >= max_frames) {
                queue.pop_front();
                ++dropped;
            }
            queue.push_back(frames[i]);
        }
        if (told) return;
    }
    server.wake();
}

void Client::take_back() {
    std::lock_guard<std::mutex> lock(mutex);
    if (granted) {
        session.out.set_line_open(line_open);
        granted = direct = false;
    }
    if (!rest.empty()) session.out.unwritten(rest);
    rest.clear();
    session.counters.rx_packets += direct_rx.rx_packets;
    session.counters.rx_bytes += direct_rx.rx_bytes;
    direct_rx = scd::Counters();
    direct_seen = direct_count;
}

void Client::grant(Clock::time_point now) {
    if (session.mode != scd::Mode::raw || closing || gone || !session.out.empty() || now < quiet_until) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (!queue.empty()) return;
    line_open = session.out.line_open();
    granted = direct = true;
}

bool SocketcandServer::Impl::listen(std::string& error) {
    const std::string where = options.address + ":" + std::to_string(options.port);
    if (options.port < 0 || options.port > 65535) {
        error = "bad listen port in " + where;
        return false;
    }
    // A numeric address or a name such as localhost (IPv4 or IPv6).
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(options.address.c_str(), std::to_string(options.port).c_str(), &hints, &found);
    if (status != 0 || !found) {
        error = "bad listen address " + where + ": " + ::gai_strerror(status);
        return false;
    }
    const int listen_fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    listener.set_fd(listen_fd);
    int on = 1;
    bool ok = listen_fd >= 0 && ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              ::bind(listen_fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(listen_fd, 16) == 0;
    ::freeaddrinfo(found);
    if (!ok) {
        error = "socketcand " + where + ": " + std::strerror(errno);
        return false;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = address_text(addr);
    loopback = svc::is_loopback(addr);
    return true;
}

void SocketcandServer::Impl::accept_clients(Clock::time_point now) {
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = listener.accept(reinterpret_cast<sockaddr*>(&addr), &len, true);
        if (fd < 0) return;
        std::string peer = address_text(addr);
        // The daemon's own user and root are its administrators, when they
        // connect from this machine.
        const svc::TcpPeer who = svc::tcp_peer(fd, addr);
        const bool privileged = who.local && (who.uid == 0 || who.uid == ::geteuid());
        const std::string why = admission.admit(who.user, privileged);
        if (!why.empty()) {
            refusals.refused(peer, why);
            write_once(fd, "< error too many clients >\n");
            ::close(fd);
            continue;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A laptop that left the vehicle's network frees its place in time.
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        clients.push_back(std::unique_ptr<Client>(
            new Client(*this, next_client_id++, fd, peer, who.user, bus, bus.channel_count(), options.max_line,
                       max_frames)));
        clients.back()->session.out.solo("< hi >");
        clients.back()->quiet_until = now;
        clients.back()->last_command = now;
        svc::log(LOG_INFO, "socketcand client %s connected", peer.c_str());
    }
}

void SocketcandServer::Impl::read_client(Client& c, Clock::time_point now) {
    char data[4096];
    ssize_t n = ::recv(c.fd, data, sizeof data, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        c.gone = true;
        return;
    }
    // A client being closed has its input read and dropped: closing a
    // socket with input unread resets the connection, and the client
    // would lose the error that says why instead of reading it.
    if (c.closing) return;
    std::vector<scd::LineReader::Item> items;
    c.reader.feed(data, static_cast<size_t>(n), items);
    for (const auto& item : items) {
        switch (item.event) {
        case scd::LineReader::Event::command:
            c.last_command = now;
            c.session.command(item.text, now);
            if (c.session.opened_now) {
                c.session.opened_now = false;
                bus.attach(&c, static_cast<uint8_t>(c.session.channel));
                c.attached = true;
            }
            break;
        case scd::LineReader::Event::stray:
            c.session.out.error("expected <");
            break;
        case scd::LineReader::Event::overlong:
            svc::log(LOG_WARNING, "socketcand client %s: command longer than %zu bytes, closing", c.peer.c_str(),
                     options.max_line);
            c.session.out.error("command too long");
            begin_closing(c, now);
            break;
        }
    }
}

void SocketcandServer::Impl::write_client(Client& c, Clock::time_point now) {
    while (!c.session.out.empty() && now >= c.quiet_until) {
        const std::string& text = c.session.out.front();
        bool solo = c.session.out.front_solo();
        ssize_t n = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.gone = true;
            return;
        }
        bool whole = static_cast<size_t>(n) == text.size();
        c.session.out.written(static_cast<size_t>(n));
        if (!whole) return;
        if (solo) c.quiet_until = now + quiet_after_solo;
    }
}

// The newline after the latest message, once no other message came for a
// while (or at once for a client about to be closed).
void SocketcandServer::Impl::end_line(Client& c, Clock::time_point now) {
    scd::Output& out = c.session.out;
    if (!out.line_open()) return;
    if (c.closing) {
        out.end_line();
        return;
    }
    unsigned long long count = out.count() + c.direct_seen;
    if (count != c.line_end_count) {
        c.line_end_count = count;
        c.line_end_at = now + line_end_wait;
    } else if (now >= c.line_end_at) {
        out.end_line();
    }
}

void SocketcandServer::Impl::drain(Client& c, Clock::time_point now) {
    std::deque<CanFrame> frames;
    unsigned long long dropped;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.held = false;
        if (c.queue.empty()) return;
        if (c.session.out.bytes() >= output_high) {
            dropped = c.dropped;
            c.held = true;
        } else {
            frames.swap(c.queue);
            dropped = c.dropped;
        }
    }
    for (const CanFrame& f : frames) c.session.frame(f, now);
    dropped_total += dropped - c.dropped_counted;
    c.dropped_counted = dropped;
    if (dropped > c.dropped_logged && now - c.drop_logged_at >= drop_log_period) {
        svc::log(LOG_NOTICE, "socketcand client %s reads too slowly: %llu frames dropped", c.peer.c_str(), dropped);
        c.dropped_logged = dropped;
        c.drop_logged_at = now;
    }
}

// The outcomes of the clients' sends and the error statuses read, to the
// sessions they are for (a client closed or gone meanwhile has none).
void SocketcandServer::Impl::take_outcomes() {
    sender.take(outcomes, errors);
    if (outcomes.empty() && errors.empty()) return;
    for (const scd::Sender::Outcome& o : outcomes)
        for (auto& c : clients)
            if (c->id == o.client && !c->closing && !c->gone) c->session.sent(o.frame, o.cyclic, o.status);
    for (const scd::Sender::ErrorStatus& e : errors)
        for (auto& c : clients)
            if (c->session.channel == e.channel && !c->closing) c->session.error_status(e.status);
}

// The channels raw-mode clients have open, whose error status is read.
void SocketcandServer::Impl::watch_errors() {
    unsigned channels = 0;
    for (auto& c : clients)
        if (c->session.mode == scd::Mode::raw && c->session.channel >= 0) channels |= 1u << c->session.channel;
    sender.watch_errors(channels);
}

// A client being closed reads its error and the end of the stream, but has
// lost its place already: a new client is not refused meanwhile.
void SocketcandServer::Impl::begin_closing(Client& c, Clock::time_point now) {
    c.closing = true;
    c.close_by = now + closing_grace;
    give_place_up(c);
}

void SocketcandServer::Impl::give_place_up(Client& c) {
    if (!c.placed) return;
    admission.release(c.user);
    c.placed = false;
}

void SocketcandServer::Impl::close_client(Client& c) {
    if (c.attached) bus.detach(&c);
    c.attached = false;
    give_place_up(c);
    unsigned long long dropped;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        dropped = c.dropped;
    }
    dropped_total += dropped - c.dropped_counted;
    c.dropped_counted = dropped;
    if (dropped)
        svc::log(LOG_NOTICE, "socketcand client %s disconnected, %llu frames dropped", c.peer.c_str(), dropped);
    else
        svc::log(LOG_INFO, "socketcand client %s disconnected", c.peer.c_str());
}

void SocketcandServer::Impl::apply_limits() {
    std::lock_guard<std::mutex> hold(limits_lock);
    if (!limits_changed) return;
    limits_changed = false;
    admission.set(next_limits);
    max_frames = std::max<size_t>(1, next_queued_bytes / sizeof(CanFrame));
    for (auto& c : clients) {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->max_frames = max_frames;
        while (c->queue.size() > max_frames) {
            c->queue.pop_front();
            ++c->dropped;
        }
    }
}

// A client that opened no channel and sent no command for the idle limit
// gives its place up; one with a channel open receives the bus and stays.
Clock::time_point SocketcandServer::Impl::close_idle(Client& c, Clock::time_point now) {
    if (c.closing || c.session.mode != scd::Mode::unopened) return Clock::time_point::max();
    const Clock::time_point at = svc::idle_deadline(admission.limits(), c.last_command);
    if (now < at) return at;
    svc::log(LOG_INFO, "socketcand client %s opened no channel in %g s, closing", c.peer.c_str(),
             admission.limits().idle_timeout);
    c.session.out.error("idle too long");
    begin_closing(c, now);
    return Clock::time_point::max();
}

void SocketcandServer::Impl::run() {
    std::vector<pollfd> fds;
    std::vector<Client*> polled;
    while (!stopping) {
        Clock::time_point now = Clock::now();
        // Nothing of a client's is handled while its frames may be written
        // on the bus's thread.
        for (auto& c : clients) c->take_back();
        apply_limits();
        take_outcomes();
        if (!fds.empty()) {
            for (size_t i = 0; i < polled.size(); ++i) {
                short revents = fds[i + 2].revents;
                if (revents & (POLLIN | POLLHUP | POLLERR)) read_client(*polled[i], now);
            }
            if (fds[1].revents & POLLIN) accept_clients(now);
        }
        Clock::time_point deadline = listener.resumes(now);
        if (beacon) {
            if (now >= next_beacon) {
                beacon->send(beacon_text);
                next_beacon = now + beacon_period;
            }
            deadline = next_beacon;
        }
        watch_errors();
        fds.clear();
        polled.clear();
        fds.push_back({wake_fd, POLLIN, 0});
        fds.push_back({listener.poll_fd(now), POLLIN, 0});
        for (auto it = clients.begin(); it != clients.end();) {
            Client& c = **it;
            if (!c.closing) {
                c.session.timers(now);
                drain(c, now);
                deadline = std::min(deadline, close_idle(c, now));
            }
            end_line(c, now);
            write_client(c, now);
            if (c.closing && c.session.out.empty() && !c.shut) {
                // The error is out: the end follows it, and the client's
                // own end (or the grace period's) completes the close.
                ::shutdown(c.fd, SHUT_WR);
                c.shut = true;
                if (c.attached) bus.detach(&c);
                c.attached = false;
            }
            if (c.closing && now >= c.close_by) c.gone = true;
            if (c.gone) {
                close_client(c);
                it = clients.erase(it);
                continue;
            }
            c.grant(now);
            short events = 0;
            // A client's commands wait unread while its output is full or
            // its sends fill its share of the sender's queue; one being
            // closed is read to drop what it still sends.
            if (c.closing || (c.session.out.bytes() < output_high &&
                              sender.queued(c.id) < scd::Sender::max_queued_per_client))
                events |= POLLIN;
            if (!c.session.out.empty()) {
                if (now >= c.quiet_until)
                    events |= POLLOUT;
                else
                    deadline = std::min(deadline, c.quiet_until);
            }
            if (c.session.out.line_open()) deadline = std::min(deadline, c.line_end_at);
            if (c.closing) deadline = std::min(deadline, c.close_by);
            else deadline = std::min(deadline, c.session.deadline());
            // Held frames are taken as soon as the output has room: nothing
            // wakes the loop for them.
            if (c.held && !c.closing && c.session.out.bytes() < output_high) deadline = now;
            fds.push_back({c.fd, events, 0});
            polled.push_back(&c);
            ++it;
        }
        if (::poll(fds.data(), fds.size(), svc::poll_timeout(deadline, now)) < 0) {
            if (errno != EINTR) {
                svc::log(LOG_ERR, "socketcand poll: %s", std::strerror(errno));
                std::this_thread::sleep_for(milliseconds(100));
            }
            for (pollfd& p : fds) p.revents = 0;
        }
        // The wake-ups are consumed here, before anything they stand for is
        // looked at (the stop at the loop's head, then the outcomes, limits
        // and direct writes): one that comes later stays pending and ends
        // the next poll at once. Consumed after that, a stop or an outcome
        // asked for in between was taken with it and the loop could wait
        // for good.
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t ignored = ::read(wake_fd, &count, sizeof count);
            (void)ignored;
            woken = false;
        }
    }
}

SocketcandServer::SocketcandServer(Bus& bus, const SocketcandOptions& options) : impl_(new Impl(bus, options)) {}

SocketcandServer::~SocketcandServer() { stop(); }

bool SocketcandServer::start(std::string& error) {
    Impl& d = *impl_;
    if (d.thread.joinable()) return true;
    d.admission.set(d.options.limits);
    d.max_frames = std::max<size_t>(1, d.options.max_queued_bytes / sizeof(CanFrame));
    if (!d.listen(error)) return false;
    d.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wake_fd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    if (d.options.beacon) {
        std::string to = d.options.beacon_address;
        if (to.empty()) to = d.loopback ? "127.0.0.1" : "255.255.255.255";
        d.beacon.reset(new scd::Beacon);
        if (!d.beacon->open(to, d.options.beacon_port, error)) return false;
        // Listening on every address, the URL names the one the beacon
        // leaves from, which its receivers can reach.
        std::string url = d.bound;
        if (url.compare(0, 8, "0.0.0.0:") == 0) url = d.beacon->source() + url.substr(7);
        d.beacon_text = scd::beacon_text(d.options.name, d.options.description, "can://" + url,
                                         d.bus.channel_count());
    }
    d.stopping = false;
    d.sender.start();
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

std::string SocketcandServer::bound() const { return impl_->bound; }

void SocketcandServer::set_limits(const svc::ConnectionLimits& limits, size_t max_queued_bytes) {
    {
        std::lock_guard<std::mutex> hold(impl_->limits_lock);
        impl_->next_limits = limits;
        impl_->next_queued_bytes = max_queued_bytes;
        impl_->limits_changed = true;
    }
    impl_->wake();
}

unsigned long long SocketcandServer::dropped() const { return impl_->dropped_total; }

void SocketcandServer::stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        d.stopping = true;
        uint64_t one = 1;
        ssize_t ignored = ::write(d.wake_fd, &one, sizeof one);
        (void)ignored;
        d.thread.join();
    }
    d.sender.stop();
    for (auto& c : d.clients) d.close_client(*c);
    d.clients.clear();
    if (d.listener.fd() >= 0) ::close(d.listener.fd());
    if (d.wake_fd >= 0) ::close(d.wake_fd);
    d.listener.set_fd(-1);
    d.wake_fd = -1;
    d.beacon.reset();
}

}  // namespace telkd
