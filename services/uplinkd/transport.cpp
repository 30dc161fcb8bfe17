// SPDX-License-Identifier: MIT
#include "transport.h"

#include <mosquitto.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "log.h"
#include "payload.h"

namespace uplinkd {
namespace {

// Rows read from the store per message built: more than a message of the
// smallest records holds.
constexpr int kFetch = 2000;

// A connection that lasted this long was a good one: the next failure
// starts the back-off again from its shortest delay.
constexpr auto kStable = std::chrono::seconds(60);

// A broker that takes the connection but does not answer it is given up
// after this long, or the keep-alive where shorter; one that holds a
// message's acknowledgement, after the keep-alive or this, the longer (the
// keep-alive alone would notice neither while the link carries pings).
constexpr auto kAnswerTime = std::chrono::seconds(30);

// The library's words for a failure, and ours where it has none.
std::string failure(int rc) {
    switch (rc) {
    case MOSQ_ERR_KEEPALIVE:
        return "no answer within the keep-alive";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return "TLS failure (the broker's certificate is not trusted, or ours not accepted)";
    case MOSQ_ERR_ERRNO:
        return std::strerror(errno);
    default:
        return mosquitto_strerror(rc);
    }
}

bool is_event(const std::string& kind) { return kind == "event" || kind == "trip"; }

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

}  // namespace

Transport::Transport(Store& store, TransportSettings settings)
    : store_(store), settings_(std::move(settings)), random_(std::random_device{}()) {
    static LibraryInit init;
    retry_at_ = Clock::now();
}

Transport::~Transport() {
    closing_ = true;
    if (mosq_) {
        if (connected_) {
            mosquitto_disconnect(mosq_);
        }
        mosquitto_destroy(mosq_);
    }
}

std::string Transport::topic(const char* leaf) const {
    std::string t = settings_.prefix + "/" + settings_.box + "/" + leaf;
    if (settings_.zstd && std::string(leaf) != "status")
        t += "/zstd";
    return t;
}

int Transport::fd() const { return mosq_ ? mosquitto_socket(mosq_) : -1; }

short Transport::events() const {
    if (!mosq_ || mosquitto_socket(mosq_) < 0)
        return 0;
    return static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0));
}

void Transport::on_ready(short revents) {
    if (!mosq_)
        return;
    int rc = MOSQ_ERR_SUCCESS;
    if (revents & (POLLIN | POLLHUP | POLLERR))
        rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosq_ && (revents & POLLOUT))
        rc = mosquitto_loop_write(mosq_, 1);
    if (rc != MOSQ_ERR_SUCCESS && mosq_)
        drop(failure(rc).c_str());
}

void Transport::tick() {
    const auto now = Clock::now();
    if (!mosq_ || closing_) {
        if (mosq_ && closing_) {
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            closing_ = false;
        }
        if (now >= retry_at_ && !settings_.brokers.empty())
            connect();
        return;
    }
    const int rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(failure(rc).c_str());
        return;
    }
    if (mosquitto_socket(mosq_) < 0) {
        drop("connection closed");
        return;
    }
    const auto keepalive = std::chrono::seconds(settings_.keepalive);
    if (!connected_ && now - attempt_at_ > std::min<Clock::duration>(kAnswerTime, keepalive)) {
        drop("the broker did not answer the connection");
        return;
    }
    if (connected_ && !inflight_.empty()) {
        auto oldest = inflight_.begin()->second.sent;
        for (const auto& [mid, f] : inflight_)
            oldest = std::min(oldest, f.sent);
        if (now - oldest > std::max<Clock::duration>(kAnswerTime, keepalive)) {
            drop("a message waited too long for its acknowledgement");
            return;
        }
    }
    if (connected_)
        pump();
}

int Transport::timeout_ms() const {
    const auto now = Clock::now();
    if (!mosq_ || closing_) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(retry_at_ - now).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, 1000));
    }
    // Keep-alive checks want a look at least once a second; records held
    // back by the rate wait for the next token (acknowledgements and new
    // commits wake the loop by themselves).
    if (connected_ && held_back_ && static_cast<int>(inflight_.size()) < settings_.max_inflight)
        return std::max(1, static_cast<int>(1000.0 / std::max(settings_.max_publish_rate, 1.0)));
    return 1000;
}

void Transport::connect() {
    const Broker& b = settings_.brokers[next_broker_ % settings_.brokers.size()];
    next_broker_ = (next_broker_ + 1) % settings_.brokers.size();
    status_.broker = b.text();
    attempt_at_ = Clock::now();
    const std::string id = "uplinkd-" + settings_.box;
    mosq_ = mosquitto_new(id.c_str(), true, this);
    if (!mosq_) {
        svc::log(LOG_ERR, "MQTT client: out of memory");
        schedule_retry();
        return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         settings_.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(settings_.max_inflight));
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_disconnect_callback_set(mosq_, on_disconnect);
    mosquitto_publish_callback_set(mosq_, on_publish);
    const std::string will = nlohmann::json{{"box", settings_.box}, {"state", "offline"}}.dump();
    mosquitto_will_set(mosq_, topic("status").c_str(), static_cast<int>(will.size()), will.data(), 1, true);
    if (!settings_.user.empty())
        mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                                  settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (!settings_.ca.empty()) {
        const int rc = mosquitto_tls_set(mosq_, settings_.ca.c_str(), nullptr,
                                         settings_.cert.empty() ? nullptr : settings_.cert.c_str(),
                                         settings_.key.empty() ? nullptr : settings_.key.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            svc::log(LOG_ERR, "TLS settings for %s not usable: %s", b.text().c_str(), mosquitto_strerror(rc));
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            schedule_retry();
            return;
        }
    }
    svc::log(LOG_DEBUG, "connecting to %s", b.text().c_str());
    const int rc = mosquitto_connect_async(mosq_, b.host.c_str(), b.port, settings_.keepalive);
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(failure(rc).c_str());
    }
}

// Ends the connection (the client is destroyed at the next tick, outside
// the library's callbacks) and sets the next attempt.
void Transport::drop(const char* why) {
    if (closing_)
        return;
    if (connected_)
        svc::log(LOG_WARNING, "connection to %s lost: %s", status_.broker.c_str(), why);
    else
        svc::log(LOG_WARNING, "cannot connect to %s: %s", status_.broker.c_str(), why);
    if (connected_ && Clock::now() - connected_at_ >= kStable)
        attempts_ = 0;
    connected_ = false;
    status_.connected = false;
    inflight_.clear();
    closing_ = true;
    schedule_retry();
}

// Full jitter: a delay drawn evenly between the shortest and the current
// ceiling, which doubles with each failure up to the longest.
void Transport::schedule_retry() {
    const double ceiling = std::min(settings_.reconnect_max, settings_.reconnect_min * std::pow(2.0, attempts_));
    if (ceiling < settings_.reconnect_max)
        ++attempts_;
    std::uniform_real_distribution<double> pick(settings_.reconnect_min, std::max(ceiling, settings_.reconnect_min));
    const double delay = pick(random_);
    retry_at_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    svc::log(LOG_INFO, "next connection attempt in %.1f s", delay);
}

void Transport::on_connect(struct mosquitto*, void* self, int rc) {
    auto* t = static_cast<Transport*>(self);
    if (rc != 0) {
        std::string why = "refused: ";
        why += mosquitto_connack_string(rc);
        t->drop(why.c_str());
        return;
    }
    t->connected_ = true;
    t->status_.connected = true;
    t->connected_at_ = Clock::now();
    t->live_mark_ = t->store_.last_seq();
    t->live_cursor_ = t->live_mark_;
    t->backlog_cursor_ = 0;
    t->tokens_ = std::max(1.0, t->settings_.max_publish_rate);
    t->last_refill_ = t->connected_at_;
    svc::log(LOG_NOTICE, "connected to %s", t->status_.broker.c_str());
    t->publish_status(t->status_fields_);
}

void Transport::on_disconnect(struct mosquitto*, void* self, int rc) {
    auto* t = static_cast<Transport*>(self);
    if (t->closing_)
        return;
    t->drop(rc == 0 ? "closed" : failure(rc).c_str());
}

void Transport::on_publish(struct mosquitto*, void* self, int mid) {
    auto* t = static_cast<Transport*>(self);
    const auto it = t->inflight_.find(mid);
    if (it == t->inflight_.end())
        return;
    t->store_.acknowledge(it->second.seqs);
    t->status_.acked_records += static_cast<int64_t>(it->second.seqs.size());
    t->inflight_.erase(it);
}

void Transport::publish_status(const nlohmann::json& fields) {
    status_fields_ = fields;
    if (!connected_)
        return;
    nlohmann::json s = fields;
    s["box"] = settings_.box;
    s["state"] = "online";
    const std::string text = s.dump();
    mosquitto_publish(mosq_, nullptr, topic("status").c_str(), static_cast<int>(text.size()), text.data(), 1, true);
}

void Transport::reconfigure(TransportSettings settings) {
    settings_ = std::move(settings);
    next_broker_ = 0;
    attempts_ = 0;
    if (mosq_ && !closing_) {
        if (connected_)
            mosquitto_disconnect(mosq_);
        drop("settings changed");
    }
    retry_at_ = Clock::now();
}

void Transport::retune(TransportSettings settings) {
    settings.brokers = settings_.brokers;
    settings_ = std::move(settings);
}

void Transport::send_last(Clock::duration within) {
    const auto until = Clock::now() + within;
    while (mosq_ && connected_ && !closing_ && !store_.drained() && Clock::now() < until) {
        pump();
        pollfd p{mosquitto_socket(mosq_), events(), 0};
        if (poll(&p, 1, 100) > 0)
            on_ready(p.revents);
        if (mosq_ && !closing_ && mosquitto_loop_misc(mosq_) != MOSQ_ERR_SUCCESS)
            drop("connection closed");
    }
}

void Transport::close(const nlohmann::json& fields) {
    if (!mosq_ || !connected_)
        return;
    nlohmann::json s = fields;
    s["box"] = settings_.box;
    s["state"] = "offline";
    const std::string text = s.dump();
    int mid = 0;
    mosquitto_publish(mosq_, &mid, topic("status").c_str(), static_cast<int>(text.size()), text.data(), 1, true);
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (mosq_ && !closing_ && mosquitto_want_write(mosq_) && Clock::now() < until) {
        pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
        if (poll(&p, 1, 100) > 0)
            on_ready(p.revents);
    }
    connected_ = false;
    status_.connected = false;
    closing_ = true;
    if (mosq_)
        mosquitto_disconnect(mosq_);
}

double Transport::tokens() {
    const auto now = Clock::now();
    const double rate = std::max(settings_.max_publish_rate, 0.1);
    tokens_ = std::min(std::max(rate, 1.0),
                       tokens_ + std::chrono::duration<double>(now - last_refill_).count() * rate);
    last_refill_ = now;
    return tokens_;
}

// Live records first, so the current position never waits behind the
// backlog; then the backlog, oldest first.
void Transport::pump() {
    held_back_ = false;
    while (connected_ && !closing_ && static_cast<int>(inflight_.size()) < settings_.max_inflight) {
        if (tokens() < 1) {
            held_back_ = true;
            return;
        }
        if (!send_lane(live_cursor_, INT64_MAX) && !send_lane(backlog_cursor_, live_mark_))
            return;
    }
}

// One message of the lane's next records, all for one topic.
bool Transport::send_lane(int64_t& cursor, int64_t upto) {
    const auto rows = store_.fetch(cursor, upto, kFetch);
    if (rows.empty())
        return false;
    const bool events = is_event(rows.front().kind);
    Batch batch(settings_.box, settings_.max_message_bytes);
    int64_t last = cursor;
    for (const Stored& r : rows) {
        if (is_event(r.kind) != events || !batch.add(r))
            break;
        last = r.seq;
    }
    std::string text = batch.text();
    if (settings_.zstd)
        text = compress(text);
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, topic(events ? "events" : "records").c_str(),
                                     static_cast<int>(text.size()), text.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(mosquitto_strerror(rc));
        return false;
    }
    cursor = last;
    inflight_[mid] = {batch.seqs(), Clock::now()};
    tokens_ -= 1;
    ++status_.messages;
    return true;
}

}  // namespace uplinkd
