// SPDX-License-Identifier: MIT
#include "brokers.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "command.h"

namespace fleet {

namespace {

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

struct Probe {
    bool connected = false, acked = false;
};

}  // namespace

bool parse_broker_kind(const std::string& text, std::string& kind, int& nodes) {
    if (text == "mosquitto") {
        kind = text;
        nodes = 1;
        return true;
    }
    if (text.size() == 6 && text.compare(0, 5, "nats:") == 0 && text[5] >= '1' && text[5] <= '9') {
        kind = "nats";
        nodes = text[5] - '0';
        return true;
    }
    return false;
}

bool broker_answers(const std::string& host, int port, int timeout_ms) {
    mosquitto_lib_init();
    Probe probe;
    struct mosquitto* m = mosquitto_new(nullptr, true, &probe);
    if (!m)
        return false;
    mosquitto_connect_callback_set(m, [](struct mosquitto*, void* p, int rc) {
        static_cast<Probe*>(p)->connected = rc == 0;
    });
    mosquitto_publish_callback_set(m, [](struct mosquitto*, void* p, int) { static_cast<Probe*>(p)->acked = true; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool sent = false;
    while (!probe.acked && std::chrono::steady_clock::now() < until) {
        if (mosquitto_socket(m) < 0 || mosquitto_loop(m, 100, 1) != MOSQ_ERR_SUCCESS) {
            sent = false;
            probe.connected = false;
            if (mosquitto_connect(m, host.c_str(), port, 10) != MOSQ_ERR_SUCCESS)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (probe.connected && !sent)
            sent = mosquitto_publish(m, nullptr, "fleet-sim/probe", 2, "up", 1, false) == MOSQ_ERR_SUCCESS;
    }
    mosquitto_destroy(m);
    return probe.acked;
}

Brokers::~Brokers() { stop_all(); }

bool Brokers::write_mosquitto(const std::string& dir, Node& n, std::string& error) {
    n.port = free_port();
    const std::string conf = dir + "/mosquitto.conf";
    std::ofstream f(conf);
    // As root mosquitto would change to its own user, who cannot read the
    // run's folder: it runs as fleet-sim's user.
    const passwd* me = getpwuid(geteuid());
    f << "user " << (me ? me->pw_name : "root") << "\n"
      << "listener " << n.port << " 127.0.0.1\nallow_anonymous true\n"
      << "persistence true\npersistence_location " << dir << "/\n"
      // The audit's session may hold a whole outage's backlog; bounded all the same.
      << "max_queued_messages 1000000\n"
      << "log_dest stdout\nlog_type error\nlog_type warning\nlog_type notice\n";
    if (!f.flush()) {
        error = "cannot write " + conf;
        return false;
    }
    n.args = {"mosquitto", "-c", conf};
    n.log = dir + "/mosquitto.log";
    return true;
}

bool Brokers::write_nats(const std::string& dir, int count, std::string& error) {
    std::vector<int> client(static_cast<size_t>(count)), mqtt(client), route(client);
    for (int i = 0; i < count; ++i) {
        client[i] = free_port();
        mqtt[i] = free_port();
        route[i] = free_port();
    }
    std::string routes;
    for (int i = 0; i < count; ++i)
        routes += std::string(i ? ", " : "") + "nats-route://127.0.0.1:" + std::to_string(route[i]);
    for (int i = 0; i < count; ++i) {
        const std::string name = "n" + std::to_string(i + 1);
        const std::string store = dir + "/" + name;
        mkdir(store.c_str(), 0750);
        const std::string conf = dir + "/" + name + ".conf";
        std::ofstream f(conf);
        f << "server_name: " << name << "\nlisten: 127.0.0.1:" << client[i] << "\n"
          << "jetstream { store_dir: \"" << store << "\" }\n"
          << "mqtt { listen: 127.0.0.1:" << mqtt[i] << " }\n";
        if (count > 1)
            f << "cluster { name: fleet, listen: 127.0.0.1:" << route[i] << ", routes: [" << routes << "] }\n";
        if (!f.flush()) {
            error = "cannot write " + conf;
            return false;
        }
        Node n;
        n.args = {"nats-server", "-c", conf};
        n.log = dir + "/" + name + ".log";
        n.port = mqtt[i];
        nodes_.push_back(n);
    }
    return true;
}

bool Brokers::launch(Node& n, std::string& error) {
    n.pid = spawn(n.args, n.log);
    if (n.pid < 0) {
        error = "cannot start " + n.args[0];
        return false;
    }
    return true;
}

bool Brokers::start(const std::string& kind, int count, const std::string& dir, std::string& error) {
    if (kind == "mosquitto") {
        Node n;
        if (!write_mosquitto(dir, n, error))
            return false;
        nodes_.push_back(n);
    } else if (!write_nats(dir, count, error)) {
        return false;
    }
    for (Node& n : nodes_)
        if (!launch(n, error))
            return false;
    // A cluster answers once its nodes found each other and the streams
    // behind MQTT are placed: some seconds.
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!broker_answers("127.0.0.1", nodes_[i].port, 60000)) {
            error = nodes_[i].args[0] + " on port " + std::to_string(nodes_[i].port) + " does not answer (see " +
                    nodes_[i].log + ")";
            return false;
        }
    }
    return true;
}

std::vector<Endpoint> Brokers::endpoints() const {
    std::vector<Endpoint> out;
    for (const Node& n : nodes_)
        out.push_back(Endpoint{"127.0.0.1", n.port});
    return out;
}

bool Brokers::stop_node(int i) {
    if (i < 0 || i >= nodes() || nodes_[static_cast<size_t>(i)].pid < 0)
        return false;
    Node& n = nodes_[static_cast<size_t>(i)];
    n.cpu_done += process_cpu_seconds(n.pid);
    end_program(n.pid, SIGTERM, 10000);
    n.pid = -1;
    return true;
}

bool Brokers::start_node(int i, std::string& error) {
    if (i < 0 || i >= nodes() || nodes_[static_cast<size_t>(i)].pid >= 0)
        return false;
    return launch(nodes_[static_cast<size_t>(i)], error);
}

void Brokers::stop_all() {
    for (int i = 0; i < nodes(); ++i)
        stop_node(i);
}

double Brokers::cpu_seconds() const {
    double s = 0;
    for (const Node& n : nodes_)
        s += n.cpu_done + (n.pid > 0 ? process_cpu_seconds(n.pid) : 0);
    return s;
}

}  // namespace fleet
