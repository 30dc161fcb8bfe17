// SPDX-License-Identifier: MIT
// The audit's subscriber: one MQTT connection (libmosquitto) to the first
// broker of the list that answers, subscribed with QoS 1 to every box's
// topics, handing each message to the audit. A lost broker is replaced by
// the next one of the list; the session is kept (clean session off), so
// what arrived while the subscriber was away is delivered on its return.
#ifndef FLEET_LISTENER_H
#define FLEET_LISTENER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audit.h"

struct mosquitto;
struct mosquitto_message;

namespace fleet {

struct Endpoint {
    std::string host;
    int port = 1883;
};

// "HOST:PORT" ("[ADDR]:PORT" for IPv6); false when it is not one.
bool parse_endpoint(const std::string& text, Endpoint& out);

struct ListenerSettings {
    std::vector<Endpoint> brokers;
    std::string prefix = "telematics";
    std::string ca, cert, key, user, password;
};

class Listener {
public:
    Listener(Audit& audit, ListenerSettings settings);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void start();
    // Ends the subscription once what the broker took so far arrived.
    void stop();
    // True once the broker granted every subscription.
    bool subscribed() const { return subscribed_; }
    // The audit, read or changed under the listener's lock.
    void with_audit(const std::function<void(Audit&)>& fn);
    // Messages taken so far (for the progress line).
    int64_t messages() const { return messages_; }

private:
    void run();
    void finish();
    std::string marker_topic() const;
    bool connect(const Endpoint& broker);
    static void on_connect(struct mosquitto*, void* self, int rc);
    static void on_subscribe(struct mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_message(struct mosquitto*, void* self, const struct mosquitto_message* m);

    Audit& audit_;
    ListenerSettings settings_;
    std::string client_id_;
    std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> subscribed_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int64_t> messages_{0};
    struct mosquitto* mosq_ = nullptr;
    int acked_ = 0;
    // The end marker (the listener's thread only).
    bool marker_sent_ = false, flushed_ = false;
    std::chrono::steady_clock::time_point flush_deadline_{};  // subscriptions granted on this connection (its thread only)
};

}  // namespace fleet

#endif
