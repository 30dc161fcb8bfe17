// SPDX-License-Identifier: MIT
// The transport: MQTT through libmosquitto, driven from the daemon's own
// poll loop (no thread of the library's). libmosquitto keeps nothing: the
// store is the queue, a record leaves it only on the PUBACK of the message
// that carried it, and a connection that ends forgets everything in flight
// (the store sends it again on the next one).
//
// Brokers are tried in turn, with exponential back-off and full jitter
// between attempts, so a fleet coming back after an outage is spread out.
// Two lanes share the rate limit: live records (committed since the
// connection began) go first, the backlog oldest first behind them.
#ifndef UPLINKD_TRANSPORT_H
#define UPLINKD_TRANSPORT_H

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store.h"

struct mosquitto;
struct mosquitto_message;

namespace uplinkd {

struct Broker {
    std::string host;
    int port = 1883;
    std::string text() const { return host + ":" + std::to_string(port); }
};

struct TransportSettings {
    std::vector<Broker> brokers;
    std::string prefix = "telematics";
    std::string box;
    int keepalive = 300;                 // seconds
    int protocol = 4;                    // 4: MQTT 3.1.1, 5: MQTT 5
    std::string ca, cert, key;           // TLS when ca is given
    std::string user, password;          // optional; the password is never logged
    size_t max_message_bytes = 128 * 1024;
    double max_publish_rate = 100;       // messages per second
    int max_inflight = 20;               // unacknowledged messages at once
    double reconnect_min = 1, reconnect_max = 300;  // seconds
    bool zstd = false;
};

struct TransportStatus {
    bool connected = false;
    std::string broker;  // the broker connected to, or last tried
    int64_t messages = 0, acked_records = 0;
};

class Transport {
public:
    using Clock = std::chrono::steady_clock;

    Transport(Store& store, TransportSettings settings);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The connection's descriptor and the events to poll it for (-1 when
    // there is none).
    int fd() const;
    short events() const;
    void on_ready(short revents);
    // Connects when due, keeps the connection alive, sends what the rate
    // allows. Call after every poll.
    void tick();
    // How long the poll may sleep before tick() has work, in milliseconds.
    int timeout_ms() const;

    // The retained status message's extra fields (backlog and the like),
    // published at connect and when asked.
    void publish_status(const nlohmann::json& fields);

    // New settings for the next connection (the current one ends).
    void reconfigure(TransportSettings settings);
    // New limits (rate, sizes, back-off, compression) for this connection.
    void retune(TransportSettings settings);
    // Before a clean end, while connected: sends what the store holds and
    // waits for its acknowledgements, for at most `within` (it ends as soon
    // as the broker has everything).
    void send_last(Clock::duration within);
    // A clean end: "offline" in the status message, the connection closed
    // once what is on the wire went out (a second at most).
    void close(const nlohmann::json& fields);

    const TransportStatus& status() const { return status_; }
    const TransportSettings& settings() const { return settings_; }

    // Topics.
    std::string topic(const char* leaf) const;

private:
    static void on_connect(struct mosquitto*, void* self, int rc);
    static void on_disconnect(struct mosquitto*, void* self, int rc);
    static void on_publish(struct mosquitto*, void* self, int mid);

    void connect();
    void drop(const char* why);
    void schedule_retry();
    void pump();
    bool send_lane(int64_t& cursor, int64_t upto);
    double tokens();

    Store& store_;
    TransportSettings settings_;
    TransportStatus status_;
    struct mosquitto* mosq_ = nullptr;
    bool connected_ = false;
    bool closing_ = false;
    size_t next_broker_ = 0;
    int attempts_ = 0;
    Clock::time_point retry_at_{};
    Clock::time_point connected_at_{};
    Clock::time_point last_refill_{};
    double tokens_ = 0;
    bool held_back_ = false;  // records wait for the rate
    int64_t live_mark_ = 0, live_cursor_ = 0, backlog_cursor_ = 0;
    struct InFlight {
        std::vector<int64_t> seqs;
        Clock::time_point sent;
    };
    std::map<int, InFlight> inflight_;
    Clock::time_point attempt_at_{};
    nlohmann::json status_fields_ = nlohmann::json::object();
    std::mt19937_64 random_;
};

}  // namespace uplinkd

#endif
