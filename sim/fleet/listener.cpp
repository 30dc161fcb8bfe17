// SPDX-License-Identifier: MIT
#include "listener.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace fleet {

namespace {
// Every leaf a box publishes; /zstd where it compresses.
const char* const kLeaves[] = {"records", "records/zstd", "events", "events/zstd", "status"};
const int kLeafCount = sizeof kLeaves / sizeof kLeaves[0];

int64_t system_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct LibraryInit {
    LibraryInit() { mosquitto_lib_init(); }
};
}  // namespace

bool parse_endpoint(const std::string& text, Endpoint& out) {
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty() || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int p = std::atoi(port.c_str());
    if (p < 1 || p > 65535)
        return false;
    out.host = host;
    out.port = p;
    return true;
}

Listener::Listener(Audit& audit, ListenerSettings settings) : audit_(audit), settings_(std::move(settings)) {
    static LibraryInit init;
    std::random_device rd;
    client_id_ = "fleet-sim-audit-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000);
}

Listener::~Listener() { stop(); }

void Listener::start() {
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void Listener::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Listener::with_audit(const std::function<void(Audit&)>& fn) {
    std::lock_guard<std::mutex> hold(lock_);
    fn(audit_);
}

bool Listener::connect(const Endpoint& broker) {
    if (mosq_)
        mosquitto_destroy(mosq_);
    // clean session off: the broker keeps what arrives while this
    // subscriber reconnects or moves to another node.
    mosq_ = mosquitto_new(client_id_.c_str(), false, this);
    if (!mosq_)
        return false;
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_subscribe_callback_set(mosq_, on_subscribe);
    mosquitto_message_callback_set(mosq_, on_message);
    if (!settings_.user.empty())
        mosquitto_username_pw_set(mosq_, settings_.user.c_str(),
                                  settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (!settings_.ca.empty() &&
        mosquitto_tls_set(mosq_, settings_.ca.c_str(), nullptr, settings_.cert.empty() ? nullptr : settings_.cert.c_str(),
                          settings_.key.empty() ? nullptr : settings_.key.c_str(), nullptr) != MOSQ_ERR_SUCCESS)
        return false;
    return mosquitto_connect(mosq_, broker.host.c_str(), broker.port, 30) == MOSQ_ERR_SUCCESS;
}

void Listener::run() {
    size_t next = 0;
    int failures = 0;
    while (running_) {
        const Endpoint& b = settings_.brokers[next % settings_.brokers.size()];
        ++next;
        if (connect(b)) {
            failures = 0;
            while (running_) {
                if (mosquitto_loop(mosq_, 100, 1) != MOSQ_ERR_SUCCESS)
                    break;
                if (stopping_)
                    finish();
            }
            connected_ = false;
        } else {
            ++failures;
        }
        // After a round of brokers all refused, wait a little (a bounded
        // pause, no busy loop) before the next round.
        if (stopping_)
            running_ = false;
        if (running_ && failures > 0 && failures % settings_.brokers.size() == 0)
            for (int i = 0; i < 5 && !stopping_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (mosq_) {
        mosquitto_disconnect(mosq_);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
}

// At the end, a marker through the broker: what the broker took before it
// (every publisher's acknowledged messages) is delivered before it, so the
// audit counts all of it. Bounded: a broker that refuses the marker's topic
// ends the wait after a few seconds.
void Listener::finish() {
    using Clock = std::chrono::steady_clock;
    if (!subscribed_) {
        running_ = false;
        return;
    }
    if (!marker_sent_) {
        marker_sent_ = true;
        flush_deadline_ = Clock::now() + std::chrono::seconds(3);
        mosquitto_publish(mosq_, nullptr, marker_topic().c_str(), 3, "end", 1, false);
    }
    if (flushed_ || Clock::now() >= flush_deadline_)
        running_ = false;
}

std::string Listener::marker_topic() const { return "fleet-sim/" + client_id_ + "/end"; }

void Listener::on_connect(struct mosquitto* mosq, void* self, int rc) {
    Listener* l = static_cast<Listener*>(self);
    if (rc != 0)
        return;
    l->connected_ = true;
    l->acked_ = 0;
    for (int i = 0; i < kLeafCount; ++i) {
        const std::string filter = l->settings_.prefix + "/+/" + kLeaves[i];
        mosquitto_subscribe(mosq, nullptr, filter.c_str(), 1);
    }
    mosquitto_subscribe(mosq, nullptr, l->marker_topic().c_str(), 1);
    l->marker_sent_ = false;
}

void Listener::on_subscribe(struct mosquitto*, void* self, int, int count, const int* granted) {
    Listener* l = static_cast<Listener*>(self);
    for (int i = 0; i < count; ++i)
        if (granted[i] <= 2)
            ++l->acked_;
    if (l->acked_ >= kLeafCount + 1)
        l->subscribed_ = true;
}

void Listener::on_message(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    Listener* l = static_cast<Listener*>(self);
    if (l->marker_topic() == m->topic) {
        l->flushed_ = true;
        return;
    }
    const std::string payload(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    const int64_t now = system_ms();
    std::lock_guard<std::mutex> hold(l->lock_);
    l->audit_.message(m->topic, payload, now, m->retain);
    ++l->messages_;
}

}  // namespace fleet
