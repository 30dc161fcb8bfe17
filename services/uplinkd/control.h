// SPDX-License-Identifier: MIT
// uplinkd's socket (root and its group): one JSON line asked, one answered.
//   {"op": "status"}                 the status object (uplinkd(8))
//   {"op": "flush", "within": S}     commit now, then answer once the
//                                    backlog is sent or S seconds passed
// A client has kRequestTime to send its line; at most kMaxClients wait at
// once, and a line longer than kMaxLine ends the connection.
#ifndef UPLINKD_CONTROL_H
#define UPLINKD_CONTROL_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace uplinkd {

class Control {
public:
    static constexpr size_t kMaxClients = 16;
    static constexpr size_t kMaxLine = 4096;
    static constexpr int64_t kRequestTime = 5000;  // ms

    std::function<nlohmann::json()> status;
    // A flush began: commit at once.
    std::function<void()> flush_begin;
    // Whether everything committed has been acknowledged.
    std::function<bool()> flushed;

    ~Control();
    bool listen(const std::string& path, const std::string& group, std::string& error);
    void close();
    // Descriptors to poll (the listening one first) with POLLIN.
    std::vector<int> fds() const;
    // After a poll: accepts, reads, answers; also ends flushes that are
    // done or out of time.
    void service(int64_t now_ms);
    // Milliseconds until service() has work by time (a flush's deadline,
    // a client's time to ask), -1 for none.
    int timeout_ms(int64_t now_ms) const;

private:
    struct Client {
        int fd = -1;
        std::string buffer;
        int64_t deadline = 0;
        bool flushing = false;
    };
    void accept_clients(int64_t now_ms);
    bool read_request(Client& c, int64_t now_ms);
    void answer(Client& c, const nlohmann::json& reply);

    int fd_ = -1;
    std::string path_;
    std::vector<gid_t> groups_;
    std::list<Client> clients_;
};

}  // namespace uplinkd

#endif
