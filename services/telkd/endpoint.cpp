// SPDX-License-Identifier: MIT
#include "endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "filters.h"
#include "frame.h"
#include "local_socket.h"
#include "log.h"

namespace telkd {

namespace {

using Clock = std::chrono::steady_clock;

// Requests of one client that wait for the controller at most; beyond them
// the daemon reads nothing more from that client until some are answered.
constexpr unsigned kMaxPending = 64;
constexpr auto kLogEvery = std::chrono::seconds(10);

enum class Kind {
    ignored,     // the line-rate switch: a socket has no line rate
    start,       // the start message: bus traffic flows from now on
    mode_query,
    mode_write,  // a bus-wide setting
    version,
    reset,       // only the daemon's operator resets the controller
    speed_set,   // a bus-wide setting
    speed_get,
    filter,      // the client's own lists and slots
    forward,     // to the controller; its reply (if any) to this client
};

struct Request {
    uint8_t type;
    uint8_t min, max;  // payload length, type byte included
    bool answers;      // the client waits for a reply
    bool channel;      // byte 1 is a CAN channel (0 or 1)
    Kind kind;
    int reply_type;    // forwarded: the controller's reply type, -1 none
    int min_reply;
};

const Request kRequests[] = {
    {0x53, 3, 3, false, false, Kind::ignored, -1, 0},
    {0xF0, 2, 2, false, false, Kind::start, -1, 0},
    {0xF9, 1, 1, true, false, Kind::mode_query, -1, 0},
    {0xF2, 4, 4, false, false, Kind::mode_write, -1, 0},
    {0xF1, 1, 1, true, false, Kind::version, -1, 0},
    {0x11, 4, 4, false, false, Kind::reset, -1, 0},
    {0x14, 6, 14, false, true, Kind::forward, -1, 0},
    {0x5F, 7, 7, false, true, Kind::forward, -1, 0},
    {0x50, 4, 4, false, true, Kind::speed_set, -1, 0},
    {0x54, 8, 8, false, true, Kind::speed_set, -1, 0},
    {0x56, 2, 2, true, true, Kind::speed_get, -1, 0},
    {0x5B, 2, 2, true, true, Kind::forward, 0x5C, 6},
    {0xA5, 13, 13, true, true, Kind::filter, -1, 0},
    {0xA6, 12, 12, true, true, Kind::filter, -1, 0},
    {0xFC, 3, 3, true, true, Kind::filter, -1, 0},
    {0xA7, 3, 3, true, true, Kind::filter, -1, 0},
    {0xA4, 2, 2, true, true, Kind::filter, -1, 0},
    {0x05, 9, 72, true, true, Kind::forward, reply::kStatus, 2},
    {0x01, 5, 5, true, true, Kind::filter, -1, 0},
    {0x02, 5, 5, true, true, Kind::filter, -1, 0},
    {0xE9, 2, 2, true, true, Kind::filter, -1, 0},
    {0xE3, 2, 2, true, true, Kind::filter, -1, 0},
    {0xB5, 13, 13, true, true, Kind::forward, reply::kStatus, 2},
    {0xB6, 2, 2, true, true, Kind::forward, 0xB7, 11},
    {0x2A, 7, 70, true, true, Kind::forward, reply::kStatus, 2},
    {0x28, 3, 3, true, true, Kind::filter, -1, 0},
    {0x29, 3, 3, true, true, Kind::filter, -1, 0},
    {0xEA, 2, 2, true, true, Kind::filter, -1, 0},
    {0xE5, 2, 2, true, true, Kind::filter, -1, 0},
    {0x08, 5, 24, true, false, Kind::forward, reply::kStatus, 2},
    {0x10, 6, 25, true, false, Kind::forward, reply::kStatus, 2},
    {0xAC, 2, 2, true, false, Kind::filter, -1, 0},
    {0xAD, 2, 2, true, false, Kind::filter, -1, 0},
    {0xA3, 4, 4, true, false, Kind::filter, -1, 0},
    {0xFE, 1, 1, true, false, Kind::filter, -1, 0},
    {0x03, 3, 3, true, false, Kind::filter, -1, 0},
    {0x04, 3, 3, true, false, Kind::filter, -1, 0},
    {0xEB, 1, 1, true, false, Kind::filter, -1, 0},
    {0xE7, 1, 1, true, false, Kind::filter, -1, 0},
};

const Request* find_request(uint8_t type) {
    for (const Request& r : kRequests)
        if (r.type == type)
            return &r;
    return nullptr;
}

// How each bit rate travels: a speed code (request 0x50) or a bit-timing
// block (0x54), in the order of telk_can_speed.
struct SpeedWire {
    bool block;
    uint8_t bytes[5];
};
const SpeedWire kSpeedWire[] = {
    {false, {5}}, {false, {3}}, {false, {2}}, {false, {0}}, {false, {4}}, {true, {0x00, 0x0B, 0x01, 0x00, 0x18}},
    {false, {1}}, {true, {0x00, 0x0C, 0x01, 0x00, 0x1B}}, {false, {6}}, {false, {7}}, {false, {8}}, {false, {9}},
};
// What a controller reports as its speed code after a bit-timing block.
constexpr uint8_t kNoSpeedCode = 0xFF;

bool speed_in_force(const ChannelSettings& c, const uint8_t* p) {
    const SpeedWire& w = kSpeedWire[c.speed];
    const uint8_t bus_mode = c.listen_only ? TELK_CAN_BUS_MODE_LISTEN : TELK_CAN_BUS_MODE_NORMAL;
    if (p[0] == 0x54)
        return w.block && std::memcmp(p + 2, w.bytes, 5) == 0 && p[7] == bus_mode;
    return !w.block && p[2] == w.bytes[0] && p[3] == bus_mode;
}

// One framed message waiting for its client. A bus message of up to 8 data
// bytes (at most 39 bytes framed) is kept in place, so that the fan-out at
// the line rate allocates nothing per message; only longer ones (replies,
// J1939 groups of more than 8 bytes) take storage of their own.
class Out {
public:
    Out(const uint8_t* frame, size_t size) : size_(uint16_t(size)) {
        if (size <= sizeof inline_)
            std::memcpy(inline_, frame, size);
        else
            long_.assign(frame, frame + size);
    }
    const uint8_t* data() const { return size_ <= sizeof inline_ ? inline_ : long_.data(); }
    size_t size() const { return size_; }

private:
    std::vector<uint8_t> long_;
    uint8_t inline_[40];
    uint16_t size_;  // a frame is at most wire::max_frame_size(wire::kMaxPayload) bytes
};
static_assert(wire::max_frame_size(wire::kMaxPayload) <= 0xFFFF, "Out's size field");

std::string encoded(const Payload& p) {
    std::string f(size_t(wire::max_frame_size(int(p.size()))), '\0');
    f.resize(size_t(wire::encode_frame(reinterpret_cast<uint8_t*>(&f[0]), p.data(), int(p.size()))));
    return f;
}

}  // namespace

struct Endpoint::Client {
    uint64_t id = 0;
    int fd = -1;
    svc::Peer peer;
    wire::FrameDecoder decoder;
    ClientFilters filters;
    bool started = false;  // the start message came: bus traffic flows
    bool closing = false;  // the connection failed: the server thread removes it
    bool unflushed = false;  // bus messages queued in this batch, not yet written
    std::string user;        // whose place it takes
    Clock::time_point last_request;  // idle since
    // Replies are never dropped and go out before the bus messages, which
    // are dropped oldest first: the oldest that may go is the front of
    // `bus` (or the one after it), found without looking through the rest.
    std::deque<Out> replies, bus;
    std::deque<Out>* partial = nullptr;  // the queue whose front is written in part
    size_t head_sent = 0;  // bytes of partial->front() already written
    size_t queued = 0;     // bytes in both queues
    bool waiting() const { return !replies.empty() || !bus.empty(); }
    unsigned pending = 0;  // forwarded requests not answered yet
    uint64_t delivered = 0, dropped = 0;
    Clock::time_point drop_logged{};
    // Refused requests of each kind (mode, bit rate, reset), logged as the
    // drops are: the first, then at most once per kLogEvery.
    uint64_t refused[3] = {};
    Clock::time_point refusal_logged[3]{};
};

Endpoint::Endpoint(Controller& controller) : controller_(controller) {}

Endpoint::~Endpoint() { stop(); }

bool Endpoint::start(const Settings& settings, std::string& error) {
    set_limits(settings.limits(), settings.max_queued_bytes);
    svc::ListenResult l = svc::listen_local(settings.endpoint, settings.group);
    if (l.fd < 0) {
        error = settings.endpoint + ": " + l.error;
        return false;
    }
    if (!l.warning.empty())
        svc::log(LOG_WARNING, "%s: %s", settings.endpoint.c_str(), l.warning.c_str());
    listener_.set_fd(l.fd);
    path_ = settings.endpoint;
    group_ = svc::group_id(settings.group);
    thread_ = std::thread(&Endpoint::run, this);
    return true;
}

void Endpoint::stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
        }
        wake_.wake();
        thread_.join();
    }
    std::lock_guard<std::mutex> g(m_);
    for (auto& entry : clients_)
        ::close(entry.second->fd);
    clients_.clear();
    if (listener_.fd() >= 0) {
        ::close(listener_.fd());
        ::unlink(path_.c_str());
        listener_.set_fd(-1);
    }
}

void Endpoint::set_limits(const svc::ConnectionLimits& limits, size_t max_queued_bytes) {
    std::lock_guard<std::mutex> g(m_);
    admission_.set(limits);
    max_queued_bytes_ = max_queued_bytes;
}

void Endpoint::run() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (;;) {
        const auto now = Clock::now();
        fds.assign({{listener_.poll_fd(now), POLLIN, 0}, {wake_.fd(), POLLIN, 0}});
        ids.assign(2, 0);
        svc::SteadyTime wake_at = listener_.resumes(now);
        {
            std::lock_guard<std::mutex> g(m_);
            if (stopping_)
                return;
            wake_at = std::min(wake_at, close_idle(now));
            for (auto it = clients_.begin(); it != clients_.end();) {
                Client& c = *it->second;
                ++it;
                if (c.closing) {
                    remove(c.id);
                    continue;
                }
                // Its requests wait unread while their answers, or its
                // replies with its bus messages, fill its bound.
                short events = c.pending < kMaxPending && c.queued <= max_queued_bytes_ ? POLLIN : 0;
                if (c.waiting())
                    events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                ids.push_back(c.id);
            }
        }
        if (::poll(fds.data(), fds.size(), svc::poll_timeout(wake_at, now)) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            wake_.drain();
        if (fds[0].revents & POLLIN)
            accept_client();
        std::lock_guard<std::mutex> g(m_);
        for (size_t i = 2; i < fds.size(); ++i) {
            auto it = clients_.find(ids[i]);
            if (it == clients_.end() || !fds[i].revents)
                continue;
            Client& c = *it->second;
            if (fds[i].revents & POLLOUT)
                flush(c);
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                read_client(c);
        }
    }
}

void Endpoint::accept_client() {
    const int fd = listener_.accept(nullptr, nullptr, true);
    if (fd < 0)
        return;
    svc::Peer peer;
    // The socket's mode already keeps others out; the credentials say who
    // came in, for the log.
    if (!svc::peer_of(fd, peer) || !(peer.uid == geteuid() || svc::peer_allowed(peer, {group_}))) {
        refusals_.refused("a connection of uid " + std::to_string(int(peer.uid)),
                          "neither root, the daemon's user nor in its group");
        ::close(fd);
        return;
    }
    // The daemon's own user is its administrator here, as root is.
    const bool privileged = peer.uid == 0 || peer.uid == geteuid();
    const std::string user = "uid " + std::to_string(peer.uid);
    std::lock_guard<std::mutex> g(m_);
    const std::string why = admission_.admit(user, privileged);
    if (!why.empty()) {
        refusals_.refused("pid " + std::to_string(peer.pid), why);
        ::close(fd);
        return;
    }
    auto c = std::make_unique<Client>();
    c->id = next_id_++;
    c->fd = fd;
    c->peer = peer;
    c->user = user;
    c->last_request = Clock::now();
    svc::log(LOG_INFO, "client %llu connected (pid %d, uid %d)", (unsigned long long)c->id, int(peer.pid),
             int(peer.uid));
    clients_[c->id] = std::move(c);
}

void Endpoint::remove(uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& c = *it->second;
    svc::log(c.dropped ? LOG_NOTICE : LOG_INFO, "client %llu (pid %d) left: %llu messages delivered, %llu dropped",
             (unsigned long long)c.id, int(c.peer.pid), (unsigned long long)c.delivered,
             (unsigned long long)c.dropped);
    ::close(c.fd);
    admission_.release(c.user);
    clients_.erase(it);
}

svc::SteadyTime Endpoint::close_idle(svc::SteadyTime now) {
    // A started client receives the bus: it is not idle while it reads.
    svc::SteadyTime next = svc::SteadyTime::max();
    for (auto& entry : clients_) {
        Client& c = *entry.second;
        if (c.started || c.closing)
            continue;
        const svc::SteadyTime at = svc::idle_deadline(admission_.limits(), c.last_request);
        if (now < at) {
            next = std::min(next, at);
            continue;
        }
        svc::log(LOG_INFO, "client %llu (pid %d) asked for nothing in %g s: closed", (unsigned long long)c.id,
                 int(c.peer.pid), admission_.limits().idle_timeout);
        c.closing = true;
    }
    return next;
}

void Endpoint::read_client(Client& c) {
    uint8_t buf[4096];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        c.closing = true;  // hung up or failed: removed on the next round
        return;
    }
    for (ssize_t i = 0; i < n && !c.closing; ++i) {
        const int length = c.decoder.feed(buf[i]);
        if (length > 0) {
            c.last_request = Clock::now();
            handle(c, c.decoder.payload(), length);
        }
    }
}

void Endpoint::handle(Client& c, const uint8_t* p, int n) {
    const Request* r = find_request(p[0]);
    if (!r)
        return;  // the controller answers unknown requests with nothing
    if (n < r->min || n > r->max || (r->channel && p[1] > 1)) {
        if (r->answers)
            answer(c, status_reply(n < r->min || n > r->max ? verdict::kBadLength : verdict::kBadChannel));
        return;
    }
    const InForce f = controller_.in_force();
    Payload reply;
    switch (r->kind) {
    case Kind::ignored:
        return;
    case Kind::start:
        c.started = true;
        return;
    case Kind::mode_query:
        return answer(c, {reply::kMode, f.mode_byte(0), f.mode_byte(1), f.mode_byte(2)});
    case Kind::mode_write:
        // The library writes modes with bit 0 set; only the protocol counts.
        if (p[1] >> 1 != f.mode_byte(0) >> 1 || p[2] >> 1 != f.mode_byte(1) >> 1 || p[3] != f.mode_byte(2))
            refused(c, Refusal::mode, "a mode change (the modes are the daemon's)");
        return;
    case Kind::version:
        return answer(c, {reply::kVersion, f.firmware[0], f.firmware[1]});
    case Kind::reset:
        refused(c, Refusal::reset, "a controller reset (telkd --reset-controller does it)");
        return;
    case Kind::speed_set:
        if (!speed_in_force(f.can[p[1]], p)) {
            char what[96];
            std::snprintf(what, sizeof what, "a bit rate change on can%d (the daemon's is %s%s)", p[1],
                          speed_name(f.can[p[1]].speed), f.can[p[1]].listen_only ? ", listen-only" : "");
            refused(c, Refusal::speed, what);
        }
        return;
    case Kind::speed_get: {
        const SpeedWire& w = kSpeedWire[f.can[p[1]].speed];
        return answer(c, {reply::kSpeed, p[1], w.block ? kNoSpeedCode : w.bytes[0],
                          uint8_t(f.can[p[1]].listen_only ? 1 : 0)});
    }
    case Kind::filter:
        if (c.filters.request(p, n, &reply))
            answer(c, reply);
        return;
    case Kind::forward:
        break;
    }
    ++c.pending;
    const uint64_t id = c.id;
    // A bare status reply names no channel: only replies of their own type
    // carry the channel they answer for.
    const bool by_channel = r->channel && r->reply_type != reply::kStatus;
    controller_.forward(p, n, {r->reply_type, by_channel, r->min_reply}, [this, id](const Payload& reply) {
        std::lock_guard<std::mutex> g(m_);
        auto it = clients_.find(id);
        if (it == clients_.end())
            return;
        Client& c = *it->second;
        if (c.pending-- == kMaxPending)
            wake_.wake();  // read from it again
        if (!reply.empty())
            answer(c, reply);
    });
}

void Endpoint::refused(Client& c, Refusal kind, const char* what) {
    const int k = int(kind);
    const auto now = Clock::now();
    if (c.refused[k]++ > 0 && now - c.refusal_logged[k] < kLogEvery)
        return;
    c.refusal_logged[k] = now;
    svc::log(LOG_NOTICE, "client %llu (pid %d): refused %s; %llu such requests so far", (unsigned long long)c.id,
             int(c.peer.pid), what, (unsigned long long)c.refused[k]);
}

void Endpoint::answer(Client& c, const Payload& reply) {
    const std::string f = encoded(reply);
    queue(c, reinterpret_cast<const uint8_t*>(f.data()), f.size(), false);
}

void Endpoint::message(const uint8_t* p, int n) {
    uint8_t frame[wire::max_frame_size(wire::kMaxPayload)];
    const size_t size = size_t(wire::encode_frame(frame, p, n));
    std::lock_guard<std::mutex> g(m_);
    for (auto& entry : clients_) {
        Client& c = *entry.second;
        if (c.started && !c.closing && c.filters.passes(p, n))
            queue(c, frame, size, true, false);
    }
}

void Endpoint::batch_end() {
    std::lock_guard<std::mutex> g(m_);
    bool wake = false;
    for (auto& entry : clients_) {
        Client& c = *entry.second;
        if (!c.unflushed)
            continue;
        c.unflushed = false;
        flush(c);
        wake |= c.waiting();
    }
    if (wake)
        wake_.wake();  // the server thread waits until it can write
}

void Endpoint::queue(Client& c, const uint8_t* frame, size_t size, bool droppable, bool now) {
    if (c.closing)
        return;
    if (droppable)
        ++c.delivered;
    const bool was_empty = !c.waiting();
    std::deque<Out>& q = droppable ? c.bus : c.replies;
    q.emplace_back(frame, size);
    c.queued += size;
    // Over its bound a client loses its own oldest bus messages (never the
    // one it is part-way through, never the one just queued, never a
    // reply). Replies count against the bound too: while they alone keep
    // the client over it, its requests are not read (see run()).
    const size_t first = c.partial == &c.bus ? 1 : 0, kept = droppable ? 1 : 0;
    while (c.queued > max_queued_bytes_ && c.bus.size() > first + kept) {
        c.queued -= c.bus[first].size();
        c.bus.erase(c.bus.begin() + long(first));
        --c.delivered;
        ++c.dropped;
        const auto t = Clock::now();
        if (c.dropped == 1 || t - c.drop_logged >= kLogEvery) {
            c.drop_logged = t;
            svc::log(LOG_WARNING, "client %llu (pid %d) reads too slowly: %llu of its messages dropped so far",
                     (unsigned long long)c.id, int(c.peer.pid), (unsigned long long)c.dropped);
        }
    }
    if (!now && was_empty)
        c.unflushed = true;  // written at the end of the batch
    else if (was_empty) {
        flush(c);
        if (c.waiting())
            wake_.wake();  // the server thread waits until it can write
    }
}

void Endpoint::flush(Client& c) {
    const bool was_over = c.queued > max_queued_bytes_;
    write_out(c);
    // Written below its bound on the link thread: the server thread polls
    // the client's input again.
    if (was_over && c.queued <= max_queued_bytes_)
        wake_.wake();
}

void Endpoint::write_out(Client& c) {
    // Everything queued goes in one write (up to kMaxGather messages): at
    // the line rate a client has several messages per read of the line,
    // and a write per message was most of the daemon's work. The order: the
    // message written in part, the replies, the bus messages.
    constexpr size_t kMaxGather = 64;
    while (c.waiting()) {
        iovec parts[kMaxGather];
        std::deque<Out>* from[kMaxGather];
        size_t count = 0;
        auto gather = [&](std::deque<Out>& q, size_t first, size_t end) {
            for (size_t i = first; i < end && count < kMaxGather; ++i, ++count) {
                const size_t skip = count == 0 ? c.head_sent : 0;
                parts[count].iov_base = const_cast<uint8_t*>(q[i].data()) + skip;
                parts[count].iov_len = q[i].size() - skip;
                from[count] = &q;
            }
        };
        if (c.partial)
            gather(*c.partial, 0, 1);
        gather(c.replies, c.partial == &c.replies ? 1 : 0, c.replies.size());
        gather(c.bus, c.partial == &c.bus ? 1 : 0, c.bus.size());
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = count;
        ssize_t n = ::sendmsg(c.fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            c.closing = true;
            c.replies.clear();
            c.bus.clear();
            c.partial = nullptr;
            c.queued = 0;
            wake_.wake();
            return;
        }
        // Takes off what went through whole (each part the front of its
        // queue by then); a message written in part stays, its written
        // bytes noted.
        for (size_t i = 0; i < count && n > 0; ++i) {
            const size_t left = parts[i].iov_len;
            if (size_t(n) < left) {
                c.head_sent = (c.partial == from[i] ? c.head_sent : 0) + size_t(n);
                c.partial = from[i];
                return;
            }
            n -= ssize_t(left);
            c.queued -= from[i]->front().size();
            from[i]->pop_front();
            c.head_sent = 0;
            c.partial = nullptr;
        }
    }
}

}  // namespace telkd
