// SPDX-License-Identifier: MIT
#include "connections.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log.h"

namespace svc {

namespace {

// Descriptors a daemon needs besides its clients: the device, the
// listeners, signal and wake-up descriptors, a hook's pipes, the journal.
constexpr size_t kOwnDescriptors = 64;

}  // namespace

// One place in eight, rounded down but at least one: 100 clients give 12, and 2 to 15 give 1. With
// a single place none is reserved, or ordinary users could never connect.
size_t reserved_places(size_t max_clients) {
    return max_clients < 2 ? 0 : std::max<size_t>(1, max_clients / 8);
}

// An empty result means the place is already counted, and the caller owes one release() with the
// same user; after a refusal it owes none.
std::string Admission::admit(const std::string& user, bool privileged) {
    const size_t max = limits_.max_clients;
    if (total_ >= max)
        return "too many connections (" + std::to_string(max) + ")";
    // Privileged connections count in total_ too. With a maximum of 16, two places are reserved,
    // so ordinary users are refused once 14 connections of either kind exist.
    if (!privileged && total_ >= max - reserved_places(max))
        return "too many connections: the last " + std::to_string(reserved_places(max)) +
               " are kept for the administrators";
    size_t& mine = per_user_[user];
    if (!privileged && mine >= limits_.per_user) {
        // The lookup above created an entry for a new user; removing it keeps refused names from
        // piling up in the map.
        if (mine == 0)
            per_user_.erase(user);
        return "too many connections of " + user + " (" + std::to_string(limits_.per_user) + ")";
    }
    ++mine;
    ++total_;
    return "";
}

void Admission::release(const std::string& user) {
    auto it = per_user_.find(user);
    // An unknown user changes nothing, which keeps total_ equal to the sum of the per-user counts.
    if (it == per_user_.end())
        return;
    if (--it->second == 0)
        per_user_.erase(it);
    --total_;
}

void RefusalLog::refused(const std::string& who, const std::string& why) {
    const SteadyTime now = std::chrono::steady_clock::now();
    // Refusals at 0, 3, 7 and 12 seconds give two lines, at 0 and 12, the second mentioning 2
    // more. The count waits for the next logged refusal; no timer writes it out.
    if (now < next_) {
        ++unlogged_;
        return;
    }
    if (unlogged_)
        log(LOG_WARNING, "%s: refused %s: %s (and %llu more connections since the last such line)", what_,
            who.c_str(), why.c_str(), unlogged_);
    else
        log(LOG_WARNING, "%s: refused %s: %s", what_, who.c_str(), why.c_str());
    unlogged_ = 0;
    next_ = now + std::chrono::seconds(10);
}

SteadyTime idle_deadline(const ConnectionLimits& limits, SteadyTime last) {
    // The maximum time stands for no deadline, and poll_timeout turns it into -1, an endless wait.
    if (limits.idle_timeout <= 0)
        return SteadyTime::max();
    return last + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(limits.idle_timeout));
}

int poll_timeout(SteadyTime deadline, SteadyTime now) {
    if (deadline == SteadyTime::max())
        return -1;
    // The cast drops fractions, so one is added to avoid waking just before the deadline: 2.5 ms
    // left gives 3. The result is capped at a minute, so a wake-up does not prove that the
    // deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    return int(std::max<long long>(0, std::min<long long>(left, 60000)));
}

size_t capped_clients(size_t wanted, size_t front_ends, const char* what) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    const size_t open = size_t(limit.rlim_cur);
    // A limit of 1024 and two front ends leave (1024 - 64) / 2 = 480 clients each.
    const size_t room = open > kOwnDescriptors ? (open - kOwnDescriptors) / std::max<size_t>(front_ends, 1) : 1;
    if (wanted <= room)
        return wanted;
    // Room is zero when the front ends outnumber the spare descriptors; each still gets one
    // client.
    const size_t cap = std::max<size_t>(room, 1);
    log(LOG_WARNING, "%s: max_clients %zu lowered to %zu: the descriptor limit is %zu", what, wanted, cap, open);
    return cap;
}

int Listener::accept(sockaddr* address, socklen_t* length, bool nonblocking) {
    const int flags = SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0);
    const int fd = ::accept4(fd_, address, length, flags);
    if (fd >= 0) {
        if (short_)
            log(LOG_NOTICE, "%s: accepting connections again", what_);
        short_ = false;
        return fd;
    }
    // Saved at once, since the calls below may change errno.
    const int error = errno;
    // In a shortage the connection can stay queued and the listener readable, so retrying at once
    // could spin. short_ limits the log to one warning until an accept succeeds.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        paused_until_ = std::chrono::steady_clock::now() + kAcceptPause;
        if (!short_)
            log(LOG_WARNING, "%s: cannot accept a connection: %s; trying again every %lld ms", what_,
                std::strerror(error), (long long)kAcceptPause.count());
        short_ = true;
    } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED) {
        log(LOG_WARNING, "%s: accept: %s", what_, std::strerror(error));
    }
    return -1;
}

}  // namespace svc
