// SPDX-License-Identifier: MIT
// The socketcand protocol front end of the daemon: a TCP server whose
// clients open the controller's channels as can0 and can1 (raw, broadcast
// manager and control modes), with the optional discovery beacon. It runs
// a thread of its own and reaches the bus only through telkd::Bus.
#ifndef TELKD_SOCKETCAND_H
#define TELKD_SOCKETCAND_H

#include "bus.h"
#include "connections.h"

#include <cstddef>
#include <memory>
#include <string>

namespace telkd {

struct SocketcandOptions {
    std::string address = "127.0.0.1";  // listen address
    int port = 29536;                   // 0: any free port (tests)
    bool beacon = false;                // UDP discovery beacon on port 42000
    std::string name = "telkd";         // the beacon's name
    // Clients at once, of one user (a local peer's uid, a remote peer's
    // address), and the seconds a client that opened no channel may wait.
    svc::ConnectionLimits limits;
    size_t max_line = 256;              // longest command accepted, in bytes
    size_t max_queued_bytes = 1 << 20;  // per client; beyond it the oldest frames go
    // Where the beacon goes: empty for 127.0.0.1 when listening on a
    // loopback address, else the broadcast address 255.255.255.255.
    std::string beacon_address;
    int beacon_port = 42000;
    std::string description = "telkd vehicle-bus controller";  // the beacon's
};

class SocketcandServer {
public:
    SocketcandServer(Bus& bus, const SocketcandOptions& options);
    ~SocketcandServer();  // stops
    SocketcandServer(const SocketcandServer&) = delete;
    SocketcandServer& operator=(const SocketcandServer&) = delete;

    // Listens and starts serving; false with error set when it cannot.
    bool start(std::string& error);
    // "ADDR:PORT" as bound (the port chosen when 0 was asked for).
    std::string bound() const;
    // Closes every connection and the listener, ends the thread.
    void stop();

    // Limits a reload changes, for the clients there are too (a lower
    // max_clients closes nobody).
    void set_limits(const svc::ConnectionLimits& limits, size_t max_queued_bytes);

    // Frames the slow clients lost since start, over all connections.
    unsigned long long dropped() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace telkd

#endif
