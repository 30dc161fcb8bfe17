// SPDX-License-Identifier: MIT
#include "broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace uplinkd_test {

// mkdtemp fills in the X characters of tmpl itself, so path_ is copied from the array after the
// call, and only if the directory was made.
TempDir::TempDir() {
    char tmpl[] = "/tmp/uplinkd-test-XXXXXX";
    if (mkdtemp(tmpl))
        path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports a file system error here instead of throwing, and an
    // exception leaving a destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Binds to port 0 on the loopback address, so that the kernel picks a port, and reads the number
// back. The port is released again before returning, so another process may take it before the
// caller does; Broker::start retries for that reason. Returns 0 if binding fails.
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

bool port_answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// True only for exit status 0. A command that fails, is killed or cannot be started gives false.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes two separate authorities. The server and client certificates are both signed by ca, so a
// peer that trusts other-ca instead must reject them. The keys have no passphrase, since nobody is
// there to type one. The chain stops at the first command that fails.
bool make_certificates(const std::string& d) {
    const std::string q = " >/dev/null 2>&1";
    auto ca = [&](const std::string& name) {
        return shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout " + d + "/" +
                     name + ".key -out " + d + "/" + name + ".pem" + q);
    };
    auto leaf = [&](const std::string& name, const std::string& ext) {
        std::ofstream(d + "/" + name + ".ext") << ext;
        return shell("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + d + "/" + name +
                     ".key -out " + d + "/" + name + ".csr" + q) &&
               shell("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
                     "/ca.key -CAcreateserial -days 2 -extfile " + d + "/" + name + ".ext -out " + d + "/" + name +
                     ".pem" + q);
    };
    return ca("ca") && ca("other-ca") && leaf("server", "subjectAltName=IP:127.0.0.1\n") &&
           leaf("client", "extendedKeyUsage=clientAuth\n");
}

Broker::Broker(const std::string& dir, Mode mode) : dir_(dir), mode_(mode) {}

// Keeps the mosquitto process from outliving the test.
Broker::~Broker() { stop(); }

// Writes the configuration, starts mosquitto and waits until its port answers, in up to five
// attempts. A port known from an earlier start is used again on the first attempt, so clients find
// a restarted broker where it was; later attempts take a new one. Callers should therefore read
// the port after start() has returned.
bool Broker::start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (port_ == 0 || attempt > 0)
            port_ = free_port();
        std::ofstream conf(dir_ + "/mosquitto.conf");
        // Run as the test's own user (as root, mosquitto would otherwise
        // change to its own user, who cannot read the test's folder).
        const passwd* me = getpwuid(geteuid());
        conf << "user " << (me ? me->pw_name : "root") << "\n"
             << "listener " << port_ << " 127.0.0.1\n"
             << "persistence true\npersistence_location " << dir_ << "/\n"
             << "log_dest file " << dir_ << "/mosquitto.log\nlog_type all\n";
        // In Tls mode the client certificate does the authentication, so connections without a
        // user name are allowed.
        if (mode_ == Mode::Tls)
            conf << "cafile " << dir_ << "/ca.pem\ncertfile " << dir_ << "/server.pem\nkeyfile " << dir_
                 << "/server.key\nrequire_certificate true\nallow_anonymous true\n";
        else if (mode_ == Mode::Password)
            conf << "password_file " << dir_ << "/passwords\nallow_anonymous false\n";
        else
            conf << "allow_anonymous true\n";
        // The file has to be complete on disk before the child process reads it.
        conf.close();
        // The password file is made once and kept over restarts in the same folder.
        if (mode_ == Mode::Password && !std::filesystem::exists(dir_ + "/passwords") &&
            !shell("mosquitto_passwd -b -c " + dir_ + "/passwords box secret-pw >/dev/null 2>&1"))
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // execlp returns only if it fails. _exit then leaves without running the exit handlers
            // and buffers that the child inherited from the test program.
            execlp("mosquitto", "mosquitto", "-c", (dir_ + "/mosquitto.conf").c_str(), nullptr);
            _exit(127);
        }
        // Waits 200 times 50 ms, about 10 seconds for an attempt. A broker that has already
        // exited, for example because its port was taken, ends the wait early.
        for (int i = 0; i < 200; ++i) {
            if (port_answers(port_))
                return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                break;
            usleep(50000);
        }
        stop();
    }
    return false;
}

// SIGTERM lets mosquitto save its persistent state, which the next start() in this folder loads.
// Waiting for the process ensures that the port and the files are released on return. A second
// call does nothing, because pid_ is reset.
void Broker::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// ---- collector ----------------------------------------------------------------

Collector::Collector(int port) {
    mosquitto_lib_init();
    const std::string id = "collector-" + std::to_string(getpid()) + "-" + std::to_string(port);
    // The session is not a clean one, so the broker keeps the subscription and queues QoS 1
    // messages while the collector is disconnected. This relies on the id staying the same over
    // reconnects.
    mosq_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    // Subscribing from the connect callback also renews the subscription after a reconnect, even
    // if the broker has lost the session.
    mosquitto_connect_callback_set(mosq_, [](struct mosquitto* m, void*, int rc) {
        if (rc == 0)
            mosquitto_subscribe(m, nullptr, "telematics/#", 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](struct mosquitto*, void* self, int, int, const int*) {
        auto* c = static_cast<Collector*>(self);
        std::lock_guard<std::mutex> hold(c->lock_);
        c->subscribed_ = true;
        c->changed_.notify_all();
    });
    mosquitto_connect(mosq_, "127.0.0.1", port, 30);
    // The callbacks run on the thread started here, so the members they share with the test are
    // guarded by lock_.
    mosquitto_loop_start(mosq_);
    // Nothing the test sends may go by before the subscription holds.
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(20), [this] { return subscribed_; });
}

// The loop thread uses mosq_, so it has to be stopped before the handle is destroyed.
Collector::~Collector() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

// Runs on the library's thread. The payload belongs to the library and is copied first, and
// unpacking is done before the lock is taken, so readers are not held up by it.
void Collector::on_message(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto* c = static_cast<Collector*>(self);
    std::string topic = m->topic;
    std::string text(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    if (topic.size() > 5 && topic.compare(topic.size() - 5, 5, "/zstd") == 0) {
        // The output buffer is sized from the frame header, so the sender has to store the content
        // size there.
        const auto size = ZSTD_getFrameContentSize(text.data(), text.size());
        std::string plain(size, '\0');
        plain.resize(ZSTD_decompress(&plain[0], plain.size(), text.data(), text.size()));
        text = plain;
    }
    std::lock_guard<std::mutex> hold(c->lock_);
    if (topic.find("/status") != std::string::npos) {
        c->statuses_.push_back(text);
    } else {
        // With exceptions switched off, text that is not JSON gives a discarded value, which is
        // not an object, and the message is dropped. Keys missing from a record are replaced by
        // defaults, for example seq 0.
        const auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_object() && j.contains("records"))
            for (const auto& r : j["records"])
                c->records_.push_back({r.value("seq", int64_t(0)), topic, r.value("kind", ""), r.value("t", ""),
                                       r.value("values", nlohmann::json::object())});
    }
    c->changed_.notify_all();
}

// Checks pred at once and again after each message, and returns its last result when the time is
// up. pred runs with lock_ held, so it must not call records() or statuses(), which would lock the
// same mutex again.
bool Collector::wait(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, timeout, [&] { return pred(records_); });
}

// Returns a copy, so the caller can go through it while further messages arrive.
std::vector<Received> Collector::records() {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
}

std::vector<std::string> Collector::statuses() {
    std::lock_guard<std::mutex> hold(lock_);
    return statuses_;
}

// Order and duplicates do not matter: for 10 to 12, the numbers 10, 12, 12, 11 are complete, while
// 10, 12 are not. Numbers outside the range are ignored, and an empty range, with to below from,
// is complete.
bool Collector::complete(const std::vector<Received>& r, int64_t from, int64_t to) {
    std::vector<bool> seen(static_cast<size_t>(std::max<int64_t>(0, to - from + 1)));
    for (const Received& x : r)
        if (x.seq >= from && x.seq <= to)
            seen[static_cast<size_t>(x.seq - from)] = true;
    for (bool s : seen)
        if (!s)
            return false;
    return true;
}

// ---- proxy --------------------------------------------------------------------

Proxy::Proxy(int target) : target_(target) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_fd_, 8);
    (void)!pipe2(wake_, O_CLOEXEC);
    // Started last, because run() uses the listening socket and the pipe from its first step.
    thread_ = std::thread([this] { run(); });
}

// The byte in the pipe ends the poll loop. The descriptors are closed only after the join, as
// run() may still be using them until then.
Proxy::~Proxy() {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
}

// One thread serves all connections. Entries 0 and 1 of fds are the pipe and the listener,
// followed by two entries for each pair, rebuilt in every round so that they match the list of
// pairs.
void Proxy::run() {
    std::vector<std::pair<int, int>> pairs;  // client, server
    for (;;) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        // While silent_ is set, the connections stay open but their data is not read, so both ends
        // see a link that has gone quiet, not one that has closed. New connections are still
        // accepted.
        if (!silent_)
            for (auto& p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
        // The timeout bounds how long a change of silent_ goes unnoticed, about 100 ms, since
        // setting it does not wake poll.
        poll(fds.data(), fds.size(), 100);
        if (fds[0].revents)
            break;
        if (fds[1].revents) {
            const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_));
            if (c >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                pairs.push_back({c, s});
                ++connections_;
            } else {
                close(c);
                close(s);
            }
        }
        // Sized after the accept, so it also covers a pair added in this round. That pair has no
        // entry in fds yet and is first served in the next round.
        std::vector<bool> dead(pairs.size());
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Entries 2 and 3 belong to pair 0, entries 4 and 5 to pair 1.
            auto& p = pairs[(i - 2) / 2];
            const int from = fds[i].fd, to = from == p.first ? p.second : p.first;
            char buf[16384];
            const ssize_t n = read(from, buf, sizeof buf);
            // A closed end, an error or a short write marks the pair, and both of its sockets are
            // then closed, so the other side sees the break too.
            if (n <= 0 || write(to, buf, static_cast<size_t>(n)) != n)
                dead[(i - 2) / 2] = true;
        }
        // Goes backwards, so that erasing a pair does not shift the ones still to be checked away
        // from their marks in dead.
        for (size_t i = pairs.size(); i-- > 0;)
            if (dead[i]) {
                close(pairs[i].first);
                close(pairs[i].second);
                pairs.erase(pairs.begin() + static_cast<long>(i));
            }
    }
    for (auto& p : pairs) {
        close(p.first);
        close(p.second);
    }
}

}  // namespace uplinkd_test
