// SPDX-License-Identifier: MIT
// Test pieces for uplinkd: Debian's mosquitto on a free loopback port
// (plain, TLS with a CA made here with openssl, or with a password), a
// subscriber that collects every record by sequence number, and a TCP
// proxy that can go silent without closing, as a tunnel does.
#ifndef TESTS_UPLINKD_BROKER_H
#define TESTS_UPLINKD_BROKER_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

struct mosquitto;
struct mosquitto_message;

namespace uplinkd_test {

// A folder of the test's own, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A free loopback TCP port (bound and released; the caller retries when
// another process took it meanwhile).
int free_port();
bool port_answers(int port);
// Runs a shell command line, true on exit status 0.
bool shell(const std::string& command);

// Certificates under dir: ca.pem, server.pem/key (for 127.0.0.1), client.pem/key
// signed by the CA, and other-ca.pem (a CA nobody used). False when openssl fails.
bool make_certificates(const std::string& dir);

class Broker {
public:
    enum class Mode { Plain, Tls, Password };
    Broker(const std::string& dir, Mode mode = Mode::Plain);
    ~Broker();
    bool start();  // on the same port as before after a stop
    void stop();
    int port() const { return port_; }
    bool running() const { return pid_ > 0; }

private:
    std::string dir_;
    Mode mode_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct Received {
    int64_t seq;
    std::string topic, kind, t;
    nlohmann::json values;
};

// Subscribes to telematics/# with QoS 1 and a session kept across broker
// restarts; reconnects by itself.
class Collector {
public:
    explicit Collector(int port);
    ~Collector();
    // Waits until pred holds on the records received, within timeout.
    bool wait(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::seconds timeout);
    std::vector<Received> records();
    std::vector<std::string> statuses();
    // Every sequence number from..to received (duplicates allowed).
    static bool complete(const std::vector<Received>& r, int64_t from, int64_t to);

private:
    static void on_message(struct mosquitto*, void*, const struct mosquitto_message*);
    struct mosquitto* mosq_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Received> records_;
    std::vector<std::string> statuses_;
    bool subscribed_ = false;
};

// Forwards one loopback port to another; silent(true) stops forwarding
// both ways while keeping the connections open.
class Proxy {
public:
    explicit Proxy(int target);
    ~Proxy();
    int port() const { return port_; }
    void silent(bool on) { silent_ = on; }
    int connections() const { return connections_; }

private:
    void run();
    int listen_fd_ = -1;
    int port_ = 0;
    int target_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> silent_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace uplinkd_test

#endif
