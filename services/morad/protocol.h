// SPDX-License-Identifier: MIT
// morad's socket: one JSON object per line each way over a Unix stream
// socket open to root and the socket group (morad(8) documents it).
//
//   {"op": "status"}                        what morad is doing
//   {"op": "monitor"}                       then one object per notice
//   {"op": "run", "argv": [...], "json": B} a moractl subcommand, run here
//
// Each connection has a thread of its own, so a slow operation holds up
// nobody else; how many there are, per user and in all, and how long one
// may wait without a request, the [socket] limits say (connections.h). Operations that change settings or power are allowed to root
// and the admin group only, from the peer's credentials at connect time
// (SO_PEERCRED). A line that is not a JSON object, or is longer than
// kMaxLine, is answered with an error and ends that connection only.
#ifndef MORAD_PROTOCOL_H
#define MORAD_PROTOCOL_H

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connections.h"
#include "local_socket.h"
#include "settings.h"

namespace morad {

constexpr size_t kMaxLine = 64 * 1024;

class Server {
public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The "run" operation: the reply for a request, on the connection's
    // thread. may_change: the peer is root or in the admin group.
    std::function<nlohmann::json(const nlohmann::json& request, bool may_change)> run;
    // The "status" reply (called on connection threads).
    std::function<nlohmann::json()> status;
    // Called with true when the first monitor starts, false when the last
    // one ends (on connection threads, one at a time).
    std::function<void(bool)> watching;

    // Listens at the configured path; false with error set. A warning (the
    // group does not exist) is logged.
    bool listen(const Settings& s, std::string& error);
    // Limits a reload changes (a lower max_clients closes nobody).
    void set_limits(const svc::ConnectionLimits& limits);
    // The descriptor to poll: -1 while a lack of descriptors pauses it.
    int fd() const { return listener_.poll_fd(std::chrono::steady_clock::now()); }
    // When that pause ends (time_point::max() when there is none).
    svc::SteadyTime resumes() const { return listener_.resumes(std::chrono::steady_clock::now()); }
    const std::string& path() const { return path_; }
    // Accepts what is waiting (the listening socket is readable).
    void accept_clients();
    // Calls watching(true) again while any monitor is connected: a
    // controller that restarted, or missed the first monitor's request
    // while it was lost, has its g-sensor and alarm notices off.
    void renew_watching();
    // Sends the event to every monitor; one that cannot take it at once is
    // disconnected rather than allowed to hold up morad.
    void publish(const nlohmann::json& event);
    // Ends every connection, joins their threads, removes the socket.
    void stop();

private:
    struct Client {
        int fd = -1;
        svc::Peer peer;
        std::string user;  // whose place it takes
        bool may_change = false;
        bool watcher = false;  // guarded by Server::mutex_
        std::mutex write_lock;
        std::thread thread;
        bool finished = false;  // guarded by Server::mutex_
    };
    void serve(Client* c);
    bool answer(Client* c, const std::string& line);
    // Waits for the client's next bytes: false when it stayed idle too long.
    bool wait_request(Client* c, svc::SteadyTime last);
    void send(Client* c, const nlohmann::json& reply);
    void set_watcher(Client* c, bool on);
    void reap();

    svc::Listener listener_{"morad"};
    svc::RefusalLog refusals_{"morad"};
    svc::Admission admission_;  // guarded by mutex_
    std::string path_;
    gid_t group_ = gid_t(-1);
    gid_t admin_ = gid_t(-1);
    std::mutex mutex_;
    std::vector<std::unique_ptr<Client>> clients_;
    size_t watchers_ = 0;
    std::mutex watching_lock_;
};

// One line of the protocol: compact JSON and the line feed; text that is
// not UTF-8 is replaced rather than refused.
std::string json_line(const nlohmann::json& value);

}  // namespace morad

#endif
