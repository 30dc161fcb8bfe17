// SPDX-License-Identifier: MIT
// Who gets a connection, and how a listener lives through a lack of
// descriptors. Every daemon's front end uses the same rules:
//
// - at most max_clients connections at once, and at most per_user of one
//   user (a uid, or for a remote TCP peer its address), so that one user's
//   programs cannot take every place;
// - the last places (reserved_places()) are kept for privileged peers
//   (root, and the group that administers the daemon), who are not held to
//   the per-user limit either, so that a crowd of connections never locks
//   the administrator out;
// - a connection that has asked for nothing for idle_timeout seconds is
//   closed (one that subscribed to a stream of events or frames is not
//   idle: it stays while it reads what it is sent).
//
//   svc::Admission admission;
//   admission.set(limits);
//   std::string why = admission.admit(user, privileged);
//   if (!why.empty()) refuse(why); ...  later admission.release(user);
#ifndef SERVICES_COMMON_CONNECTIONS_H
#define SERVICES_COMMON_CONNECTIONS_H

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace svc {

struct ConnectionLimits {
    size_t max_clients = 32;
    size_t per_user = 8;
    double idle_timeout = 60;  // seconds; 0: never closed for idleness
};

// The places of max_clients kept for privileged peers: an eighth, at least
// one when there are two places or more.
size_t reserved_places(size_t max_clients);

// The connections a front end holds, per user. Not thread-safe: the caller
// holds its own lock around it.
class Admission {
public:
    void set(const ConnectionLimits& limits) { limits_ = limits; }
    const ConnectionLimits& limits() const { return limits_; }
    // Empty when admitted (the place is then taken until release()), else
    // why the connection is refused, for the log and the peer.
    std::string admit(const std::string& user, bool privileged);
    void release(const std::string& user);
    size_t count() const { return total_; }

private:
    ConnectionLimits limits_;
    std::map<std::string, size_t> per_user_;
    size_t total_ = 0;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Logs refused connections, at most one line per period with the count of
// those it did not name, so that a flood of connections is not a flood of
// log lines.
class RefusalLog {
public:
    explicit RefusalLog(const char* what) : what_(what) {}
    void refused(const std::string& who, const std::string& why);

private:
    const char* what_;
    SteadyTime next_ = SteadyTime::min();
    unsigned long long unlogged_ = 0;
};

// When a connection that last asked for something at `last` counts as
// idle; time_point::max() when the limits never close one.
SteadyTime idle_deadline(const ConnectionLimits& limits, SteadyTime last);

// poll()'s time-out until the deadline: -1 for time_point::max(), else the
// milliseconds left rounded up (0 when past), at most a minute.
int poll_timeout(SteadyTime deadline, SteadyTime now);

// The most connections each of `front_ends` may hold so that they all fit
// below the process's descriptor limit with room for the daemon's own
// descriptors; `wanted` when that fits. Logs a warning when it lowers it.
size_t capped_clients(size_t wanted, size_t front_ends, const char* what);

// A listening socket's accept(), with a pause after a lack of descriptors
// or memory: the waiting connection keeps the listener readable, so polling
// it again at once would spin; it is left out of the poll for a while
// instead, and the lack is logged once until an accept succeeds again.
class Listener {
public:
    explicit Listener(const char* what) : what_(what) {}
    void set_fd(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    // The descriptor to poll: -1 while paused (poll() skips it).
    int poll_fd(SteadyTime now) const { return now < paused_until_ ? -1 : fd_; }
    // When the pause ends; time_point::max() when not paused.
    SteadyTime resumes(SteadyTime now) const { return now < paused_until_ ? paused_until_ : SteadyTime::max(); }
    // The accepted descriptor (non-blocking when asked, close-on-exec), or
    // -1 when nothing is waiting or the accept failed (then maybe paused).
    int accept(sockaddr* address, socklen_t* length, bool nonblocking);

private:
    const char* what_;
    int fd_ = -1;
    SteadyTime paused_until_ = SteadyTime::min();
    bool short_ = false;  // in a lack of descriptors, logged
};

// How long a listener pauses after a lack of descriptors.
constexpr std::chrono::milliseconds kAcceptPause(1000);

}  // namespace svc

#endif
