// SPDX-License-Identifier: MIT
// Brokers fleet-sim starts for a run, on free ports of this machine's
// loopback: Debian's mosquitto (one node), or a cluster of nats-server
// nodes with JetStream and MQTT (every box given all of them). Each node
// can be stopped and started again on its ports, for the fault of a broker
// node going away; all are stopped at the end.
#ifndef FLEET_BROKERS_H
#define FLEET_BROKERS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "listener.h"

namespace fleet {

// "mosquitto" or "nats:N" (N from 1 to 9): false when it is neither.
bool parse_broker_kind(const std::string& text, std::string& kind, int& nodes);

// True once a QoS 1 message to the broker at host:port is acknowledged
// (the node is up and, in a cluster, its streams are ready), within
// timeout_ms.
bool broker_answers(const std::string& host, int port, int timeout_ms);

class Brokers {
public:
    ~Brokers();
    // In dir (configurations, stores, logs); false with error set.
    bool start(const std::string& kind, int nodes, const std::string& dir, std::string& error);
    std::vector<Endpoint> endpoints() const;
    int nodes() const { return static_cast<int>(nodes_.size()); }
    bool stop_node(int i);
    bool start_node(int i, std::string& error);
    void stop_all();
    // For the report: the nodes' CPU time so far, in seconds.
    double cpu_seconds() const;

private:
    struct Node {
        std::vector<std::string> args;
        std::string log;
        int port = 0;  // MQTT
        pid_t pid = -1;
        double cpu_done = 0;  // CPU time of earlier runs of the node
    };
    bool launch(Node& n, std::string& error);
    bool write_mosquitto(const std::string& dir, Node& n, std::string& error);
    bool write_nats(const std::string& dir, int nodes, std::string& error);

    std::vector<Node> nodes_;
};

}  // namespace fleet

#endif
