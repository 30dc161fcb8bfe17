// SPDX-License-Identifier: MIT
#include "control.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "local_socket.h"
#include "log.h"

namespace uplinkd {

Control::~Control() { close(); }

bool Control::listen(const std::string& path, const std::string& group, std::string& error) {
    const svc::ListenResult r = svc::listen_local(path, group);
    if (r.fd < 0) {
        error = r.error;
        return false;
    }
    if (!r.warning.empty())
        svc::log(LOG_WARNING, "%s", r.warning.c_str());
    fd_ = r.fd;
    path_ = path;
    groups_ = {svc::group_id(group)};
    return true;
}

// The path is unlinked only while fd_ is open. So a listen() that failed removes no socket file,
// and the destructor's call after an explicit close() does nothing.
void Control::close() {
    for (Client& c : clients_)
        ::close(c.fd);
    clients_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    fd_ = -1;
}

// A flushing client is left out: its request is read already, and input or a hang-up that nobody
// reads would make poll() return at once every time. timeout_ms() brings service() round for it
// instead.
std::vector<int> Control::fds() const {
    std::vector<int> out;
    if (fd_ >= 0)
        out.push_back(fd_);
    for (const Client& c : clients_)
        if (!c.flushing)
            out.push_back(c.fd);
    return out;
}

void Control::accept_clients(int64_t now_ms) {
    for (;;) {
        // The loop ends at the first failure, normally EAGAIN once no one is waiting, so it relies
        // on the listening descriptor being non-blocking.
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        svc::Peer peer;
        if (!svc::peer_of(fd, peer) || !svc::peer_allowed(peer, groups_)) {
            const char refusal[] = "{\"error\":\"not allowed: uplinkd serves root and its group only\"}\n";
            (void)!send(fd, refusal, sizeof refusal - 1, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        if (clients_.size() >= kMaxClients) {
            const char busy[] = "{\"error\":\"too many connections\"}\n";
            (void)!send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        clients_.push_back({fd, {}, now_ms + kRequestTime, false});
    }
}

// Closes the connection but leaves the client in clients_; the caller has to erase it, which
// service() does when keep is false.
void Control::answer(Client& c, const nlohmann::json& reply) {
    const std::string line = reply.dump() + "\n";
    // Small enough for the socket's buffer; a client that does not read
    // loses its answer rather than hold up the daemon.
    (void)!send(c.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(c.fd);
    c.fd = -1;
}

// False when the client is done with (answered or gone).
bool Control::read_request(Client& c, int64_t now_ms) {
    char chunk[1024];
    // Reads until the socket has no more for now. The length is tested after each chunk, so the
    // buffer never holds more than 4096 + 1024 bytes.
    for (;;) {
        const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ::close(c.fd);
            c.fd = -1;
            return false;
        }
        if (n < 0)
            break;
        c.buffer.append(chunk, static_cast<size_t>(n));
        if (c.buffer.size() > kMaxLine) {
            answer(c, {{"error", "bad request: line too long"}});
            return false;
        }
    }
    // Without a newline the client stays and its deadline keeps running. Whatever follows the
    // first newline is ignored: a connection asks once.
    const size_t nl = c.buffer.find('\n');
    if (nl == std::string::npos)
        return true;
    // With exceptions off, malformed text parses to a discarded value, which is no object; op is
    // then empty and the client is told of an unknown operation.
    const auto request = nlohmann::json::parse(c.buffer.substr(0, nl), nullptr, false);
    const std::string op = request.is_object() ? request.value("op", "") : "";
    if (op == "status") {
        answer(c, status());
        return false;
    }
    if (op == "flush") {
        const auto within = request.value("within", 10.0);
        c.flushing = true;
        // A "within" of 2.5 gives now_ms + 2500; one of 9000 is cut to 3600 s. The answer comes
        // from a later service(), once flushed() is true or this time is reached.
        c.deadline = now_ms + static_cast<int64_t>(std::clamp(within, 0.0, 3600.0) * 1000);
        flush_begin();
        return true;
    }
    answer(c, {{"error", "unknown operation; uplinkd knows status and flush"}});
    return false;
}

void Control::service(int64_t now_ms) {
    if (fd_ >= 0)
        accept_clients(now_ms);
    // Erasing from a std::list leaves the other elements in place. A client that sent no whole
    // line in time is closed without an answer.
    for (auto it = clients_.begin(); it != clients_.end();) {
        bool keep = true;
        if (it->flushing) {
            const bool done = flushed();
            if (done || now_ms >= it->deadline) {
                answer(*it, {{"flushed", done}, {"status", status()}});
                keep = false;
            }
        } else if (now_ms >= it->deadline) {
            ::close(it->fd);
            keep = false;
        } else {
            keep = read_request(*it, now_ms);
        }
        it = keep ? std::next(it) : clients_.erase(it);
    }
}

int Control::timeout_ms(int64_t now_ms) const {
    int64_t wait = -1;
    for (const Client& c : clients_) {
        // A flush looks at the backlog a few times a second.
        const int64_t d = c.flushing ? std::min<int64_t>(100, c.deadline - now_ms) : c.deadline - now_ms;
        wait = wait < 0 ? d : std::min(wait, d);
    }
    return wait < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, wait));
}

}  // namespace uplinkd
