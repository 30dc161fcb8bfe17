// SPDX-License-Identifier: MIT
#include "protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "log.h"

namespace morad {

using nlohmann::json;

// Line feeds inside strings come out escaped, so the one raw line feed is the terminator and a
// reader can split on it.
std::string json_line(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Server::~Server() { stop(); }

bool Server::listen(const Settings& s, std::string& error) {
    svc::ListenResult r = svc::listen_local(s.socket, s.group);
    if (r.fd < 0) {
        error = r.error;
        return false;
    }
    if (!r.warning.empty())
        svc::log(LOG_WARNING, "%s", r.warning.c_str());
    listener_.set_fd(r.fd);
    set_limits(s.limits);
    path_ = s.socket;
    group_ = svc::group_id(s.group);
    admin_ = svc::group_id(s.admin_group);
    if (admin_ == gid_t(-1))
        svc::log(LOG_WARNING, "admin group %s does not exist: only root may change settings or power",
                 s.admin_group.c_str());
    return true;
}

void Server::set_limits(const svc::ConnectionLimits& limits) {
    svc::ConnectionLimits l = limits;
    l.max_clients = svc::capped_clients(l.max_clients, 1, "morad");
    std::lock_guard<std::mutex> hold(mutex_);
    admission_.set(l);
}

void Server::accept_clients() {
    // Ended connections give their places back first; otherwise they would still count against a
    // newcomer in admit().
    reap();
    for (;;) {
        int fd = listener_.accept(nullptr, nullptr, false);
        if (fd < 0)
            return;  // nothing more waiting, or paused
        auto c = std::make_unique<Client>();
        c->fd = fd;
        const bool known = svc::peer_of(fd, c->peer);
        const timeval limit{5, 0};  // a reader that stops reading loses its connection
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::lock_guard<std::mutex> hold(mutex_);
        if (!known || !svc::peer_allowed(c->peer, {group_, admin_})) {
            send(c.get(), {{"error", "not allowed: morad serves root and its group only"}, {"exit", 1}});
            ::close(fd);
            continue;
        }
        c->may_change = svc::peer_allowed(c->peer, {admin_});
        c->user = "uid " + std::to_string(c->peer.uid);
        const std::string why = admission_.admit(c->user, c->may_change);
        if (!why.empty()) {
            refusals_.refused("pid " + std::to_string(c->peer.pid), why);
            send(c.get(), {{"error", why}, {"exit", 1}});
            ::close(fd);
            continue;
        }
        // The pointer survives the move: growth of clients_ moves only the unique_ptrs, and the
        // object is destroyed only after its thread is joined.
        Client* raw = c.get();
        clients_.push_back(std::move(c));
        raw->thread = std::thread([this, raw] { serve(raw); });
    }
}

// Holding write_lock for the whole line keeps a notice from publish() out of the middle of a
// reply. A short send goes on where it stopped: with 60 of 100 bytes taken, the next call offers
// 40.
void Server::send(Client* c, const json& reply) {
    const std::string line = json_line(reply);
    std::lock_guard<std::mutex> hold(c->write_lock);
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::send(c->fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Also reached when SO_SNDTIMEO runs out. The descriptor of a served client is shut down,
        // not closed: serve() then sees the end in recv(), and the number cannot be reused while
        // its thread lives.
        if (n <= 0) {
            ::shutdown(c->fd, SHUT_RDWR);
            return;
        }
        done += size_t(n);
    }
}

// The callback runs without mutex_, so a slow one does not hold up publish(), but with
// watching_lock_ held, so it must not call this or renew_watching(). With two monitors, the count
// going 0 to 1 and 1 to 0 calls it; 1 to 2 and 2 to 1 do not.
void Server::set_watcher(Client* c, bool on) {
    // One change at a time, so that switching the alarm notices on and off
    // follows the count.
    std::lock_guard<std::mutex> order(watching_lock_);
    bool first = false, last = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A repeated monitor request, or serve()'s closing call for a client that never monitored,
        // must not move the count.
        if (c->watcher == on)
            return;
        c->watcher = on;
        watchers_ += on ? 1 : -1;
        first = on && watchers_ == 1;
        last = !on && watchers_ == 0;
    }
    if ((first || last) && watching)
        watching(first);
}

void Server::renew_watching() {
    // Held across the count and the call, so the last monitor cannot switch the notices off in
    // between and have them switched on again for nobody.
    std::lock_guard<std::mutex> order(watching_lock_);
    bool any;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        any = watchers_ > 0;
    }
    if (any && watching)
        watching(true);
}

// False when the connection is to end.
bool Server::answer(Client* c, const std::string& line) {
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        send(c, {{"error", "bad request: not a JSON object"}, {"exit", 2}});
        return false;
    }
    const json op = request.value("op", json());
    if (op == "status") {
        send(c, status ? status() : json::object());
    } else if (op == "monitor") {
        // Registered before the acknowledgement, so no notice falls between the two; one may
        // therefore arrive ahead of the reply.
        set_watcher(c, true);
        send(c, {{"monitor", true}});
    } else if (op == "run" && run) {
        json reply;
        // A field of the wrong type makes the JSON library throw; uncaught in a connection thread,
        // that would end the whole process.
        try {
            reply = run(request, c->may_change);
        } catch (const std::exception& e) {
            reply = {{"error", std::string("bad request: ") + e.what()}, {"exit", 2}};
        }
        send(c, reply);
    } else {
        send(c, {{"error", "unknown operation; morad knows status, monitor and run"}, {"exit", 2}});
    }
    return true;
}

bool Server::wait_request(Client* c, svc::SteadyTime last) {
    for (;;) {
        svc::SteadyTime until;
        double idle;
        {
            // A monitor waits for events, not requests: it is never idle.
            std::lock_guard<std::mutex> hold(mutex_);
            until = c->watcher ? svc::SteadyTime::max() : svc::idle_deadline(admission_.limits(), last);
            idle = admission_.limits().idle_timeout;
        }
        pollfd p{c->fd, POLLIN, 0};
        const int n = ::poll(&p, 1, svc::poll_timeout(until, std::chrono::steady_clock::now()));
        if (n != 0)
            return true;  // bytes, the end, or a failure: recv() tells
        // A timed-out poll alone does not end the connection: the clock must have reached the
        // deadline, or the loop waits again.
        if (std::chrono::steady_clock::now() >= until) {
            svc::log(LOG_INFO, "pid %d sent no request in %g s: disconnected", int(c->peer.pid), idle);
            return false;
        }
    }
}

void Server::serve(Client* c) {
    std::string buffer;
    char chunk[4096];
    bool open = true;
    svc::SteadyTime last = std::chrono::steady_clock::now();
    while (open && wait_request(c, last)) {
        ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, size_t(n));
        size_t end;
        // One recv() may bring several requests or part of one: after "A\nB", A is answered and B
        // stays in the buffer until its line feed comes.
        while (open && (end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (line.find_first_not_of(" \t\r") != std::string::npos) {
                open = answer(c, line);
                // Only an answered request restarts the idle time; blank lines and unfinished
                // bytes do not.
                last = std::chrono::steady_clock::now();
            }
        }
        // Complete lines are gone by now, so this measures the unfinished rest: 65536 bytes may
        // wait, 65537 end the connection.
        if (open && buffer.size() > kMaxLine) {
            send(c, {{"error", "bad request: line too long"}, {"exit", 2}});
            open = false;
        }
    }
    // Comes before the lock below because it takes mutex_ itself, and before finished is set so
    // that the count is right when reap() drops the client.
    set_watcher(c, false);
    ::shutdown(c->fd, SHUT_RDWR);
    std::lock_guard<std::mutex> hold(mutex_);
    c->finished = true;
}

void Server::publish(const json& event) {
    const std::string line = json_line(event);
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::unique_ptr<Client>& c : clients_) {
        if (!c->watcher || c->finished)
            continue;
        std::lock_guard<std::mutex> write(c->write_lock);
        ssize_t n = ::send(c->fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial send counts as failure too: 40 of 100 bytes would leave a cut line running
        // into the next. The shutdown wakes serve(), which does the cleaning up.
        if (n != ssize_t(line.size())) {
            svc::log(LOG_WARNING, "monitor of pid %d does not keep up: disconnected", int(c->peer.pid));
            ::shutdown(c->fd, SHUT_RDWR);
        }
    }
}

// Joins the threads of connections that have ended.
void Server::reap() {
    std::vector<std::unique_ptr<Client>> ended;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->finished) {
                admission_.release((*it)->user);
                ended.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closing comes after the join, so the thread never touches a descriptor number that has been
    // given to another file.
    for (std::unique_ptr<Client>& c : ended) {
        c->thread.join();
        ::close(c->fd);
    }
}

void Server::stop() {
    if (listener_.fd() >= 0) {
        ::close(listener_.fd());
        listener_.set_fd(-1);
        ::unlink(path_.c_str());
    }
    {
        // Wakes threads blocked in poll(), recv() or send(); without it the joins below could wait
        // indefinitely.
        std::lock_guard<std::mutex> hold(mutex_);
        for (const std::unique_ptr<Client>& c : clients_)
            ::shutdown(c->fd, SHUT_RDWR);
    }
    // Each client is taken out under the lock and joined without it: serve() needs mutex_ to
    // finish, so joining with it held would deadlock.
    for (;;) {
        std::unique_ptr<Client> c;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (clients_.empty())
                break;
            c = std::move(clients_.back());
            clients_.pop_back();
        }
        c->thread.join();
        ::close(c->fd);
    }
}

}  // namespace morad
