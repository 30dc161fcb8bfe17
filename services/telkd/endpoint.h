// SPDX-License-Identifier: MIT
// The libtelk clients' endpoint: a Unix stream socket (root and one group)
// on which the daemon plays the controller to each connected program, in
// the controller's own framed protocol, so that an unmodified program
// reaches it by giving telk_init the socket's path. Each client has its own
// filter lists and its own bounded queue: one that stops reading loses its
// own oldest bus messages, nobody else's, and the daemon never waits for it.
// Replies are never dropped; while they fill the bound the client's
// requests are not read.
// Requests for the bus go to the controller in the order they came; their
// replies go back to the client that asked. Bus-wide settings are the
// daemon's: a request for the setting in force succeeds, any other is
// refused and changes nothing.
#ifndef TELKD_ENDPOINT_H
#define TELKD_ENDPOINT_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connections.h"
#include "controller.h"
#include "settings.h"
#include "wake_fd.h"

namespace telkd {

class Endpoint : public MessageSink {
public:
    explicit Endpoint(Controller& controller);
    ~Endpoint() override;
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Listens at settings.endpoint and starts serving; false with error set.
    bool start(const Settings& settings, std::string& error);
    // Closes every connection and the socket (removing it).
    void stop();
    // Limits that a reload may change (a lower max_clients closes nobody).
    void set_limits(const svc::ConnectionLimits& limits, size_t max_queued_bytes);

    // MessageSink: a bus message for every client whose lists pass it.
    void message(const uint8_t* p, int n) override;
    // Writes what the messages of one read left queued, once per client.
    void batch_end() override;

    struct Client;

private:
    void run();
    void accept_client();
    // Closes the clients idle past the limit; when the next one would be.
    svc::SteadyTime close_idle(svc::SteadyTime now);
    void read_client(Client& c);
    void handle(Client& c, const uint8_t* p, int n);
    void answer(Client& c, const Payload& reply);
    enum class Refusal { mode, speed, reset };
    void refused(Client& c, Refusal kind, const char* what);
    // Queues a frame; with `now`, writes at once what the client can take.
    void queue(Client& c, const uint8_t* frame, size_t size, bool droppable, bool now = true);
    void flush(Client& c);
    void write_out(Client& c);
    void remove(uint64_t id);

    Controller& controller_;
    std::string path_;
    gid_t group_ = gid_t(-1);
    svc::Listener listener_{"endpoint"};
    svc::RefusalLog refusals_{"endpoint"};
    WakeFd wake_;
    bool stopping_ = false;
    std::thread thread_;

    std::mutex m_;  // clients and all their state
    std::map<uint64_t, std::unique_ptr<Client>> clients_;
    uint64_t next_id_ = 1;
    svc::Admission admission_;
    size_t max_queued_bytes_ = 1 << 20;
};

}  // namespace telkd

#endif
