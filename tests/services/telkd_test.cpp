// SPDX-License-Identifier: MIT
// telkd against a simulated controller in this process: unmodified libtelk
// programs (telk_client, telkdump, telksend) and raw protocol clients on
// its endpoint, as child processes and sockets of the test.
#include <gtest/gtest.h>

#include "notify_listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "connect_as.h"
#include "process_stats.h"
#include "frame.h"
#include "telk_sim.h"
#include "telkmsg.h"

using telksim::Bytes;

namespace {

using namespace std::chrono_literals;

telksim::CanFrame can_frame(uint8_t ch, uint32_t id, Bytes data) {
    telksim::CanFrame f;
    f.channel = ch;
    f.id = id;
    f.extended = id > 0x7FF;
    f.data = std::move(data);
    return f;
}

// The records a telk_client dump printed, as their lines, in order; with
// `word`, only the lines that hold it (the records of one protocol, whose
// queue keeps their order).
std::vector<std::string> records(const ChildProcess& c, const char* word = nullptr, bool holding = true) {
    std::vector<std::string> out;
    for (const std::string& l : c.out_lines())
        if (!l.empty() && l[0] == '(' && (!word || (l.find(word) != std::string::npos) == holding))
            out.push_back(l.substr(l.find(')') + 2));
    return out;
}

// A client of the endpoint that speaks the framed protocol itself.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    explicit RawClient(int fd) : connected(fd >= 0), fd_(fd) {}
    ~RawClient() { ::close(fd_); }
    // True once the daemon closed the connection (within timeout_ms).
    bool closed(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        uint8_t b;
        return ::poll(&p, 1, timeout_ms) == 1 && ::recv(fd_, &b, 1, MSG_DONTWAIT) == 0;
    }
    void send_bytes(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    void request(const Bytes& payload) {
        uint8_t f[wire::max_frame_size(wire::kMaxPayload)];
        int n = wire::encode_frame(f, payload.data(), int(payload.size()));
        send_bytes(Bytes(f, f + n));
    }
    // The next frame's payload, or empty after timeout.
    Bytes reply(int timeout_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            uint8_t b;
            if (::recv(fd_, &b, 1, 0) != 1)
                return {};
            int n = decoder_.feed(b);
            if (n > 0)
                return Bytes(decoder_.payload(), decoder_.payload() + n);
        }
        return {};
    }
    int fd() const { return fd_; }
    bool connected = false;

private:
    int fd_;
    wire::FrameDecoder decoder_;
};

// A socketcand client of the daemon's TCP front end.
class TcpClient {
public:
    explicit TcpClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TcpClient() { ::close(fd_); }
    void say(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }
    // Reads until `text` came; false after timeout.
    bool wait_for(const std::string& text, int timeout_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1)
                return false;
            char data[4096];
            const ssize_t n = ::recv(fd_, data, sizeof data, 0);
            if (n <= 0)
                return false;
            got_.append(data, size_t(n));
        }
        got_.erase(0, got_.find(text) + text.size());
        return true;
    }
    bool connected = false;

private:
    int fd_;
    std::string got_;
};

class Telkd : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/telkd-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        sim = std::make_unique<telksim::Controller>(dir + "/telk0");
        ASSERT_EQ(sim->start(), 0) << sim->error();
        std::ofstream(dir + "/telkd.toml") << "";
    }
    void TearDown() override {
        if (daemon && daemon->pid() > 0) {
            daemon->signal(SIGTERM);
            EXPECT_EQ(daemon->wait_exit(10000), 0) << daemon->err_text();
            struct stat st;
            EXPECT_NE(::stat(endpoint().c_str(), &st), 0) << "the endpoint stays behind";
        }
        daemon.reset();
        sim->stop();
        sim.reset();
        std::system(("rm -rf " + dir).c_str());
    }
    std::string endpoint() const { return dir + "/telkd.sock"; }

    // Starts telkd on the simulator; true once it prints its endpoint.
    bool start_daemon(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--config", dir + "/telkd.toml", "--endpoint", endpoint()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(sim->path());
        daemon = std::make_unique<ChildProcess>("telkd", args);
        return daemon->wait_stdout("endpoint " + endpoint() + "\n", 10000);
    }
    // The port of the daemon's socketcand front end (started with
    // "--socketcand 127.0.0.1:0").
    int socketcand_port() {
        if (!daemon->wait_stdout("socketcand 127.0.0.1:", 5000))
            return -1;
        const std::string text = daemon->out_text();
        const size_t at = text.find("socketcand 127.0.0.1:") + std::strlen("socketcand 127.0.0.1:");
        return std::atoi(text.c_str() + at);
    }
    std::unique_ptr<ChildProcess> client(std::vector<std::string> steps) {
        steps.insert(steps.begin(), endpoint());
        auto c = std::make_unique<ChildProcess>("telk_client", steps);
        return c;
    }

    std::string dir;
    std::unique_ptr<telksim::Controller> sim;
    std::unique_ptr<ChildProcess> daemon;
};

// Three programs at once, each with lists of its own: each receives what
// its own lists pass, in order, and nothing of what only another's pass.
TEST_F(Telkd, EveryClientReceivesWhatItsOwnListsPass) {
    ASSERT_TRUE(start_daemon({"--can0", "j1939"})) << daemon->err_text();
    // The socketcand protocol has no authentication: no server unless asked.
    EXPECT_EQ(daemon->out_text().find("socketcand"), std::string::npos) << daemon->out_text();
    auto a = client({"j1939-mask", "0", "F004", "dump", "30", "3000"});
    auto b = client({"j1939-mask", "0", "FEEE", "can-mask", "1", "123", "7FF", "dump", "20", "3000"});
    auto all = client({"dump", "40", "3000"});
    for (auto* c : {a.get(), b.get(), all.get()})
        ASSERT_TRUE(c->wait_stdout("dump rc=0x00000000 ready", 10000)) << c->err_text();
    for (uint8_t k = 0; k < 10; ++k) {
        sim->send_j1939(0, 0xF004, 0xFF, 0x00, 3, {k, 1, 2, 3, 4, 5, 6, 7});
        sim->send_j1939(0, 0xFEEE, 0xFF, 0x00, 6, {k, 9, 9, 9, 9, 9, 9, 9});
        sim->bus_frame(can_frame(1, 0x123, {k}));
        sim->bus_frame(can_frame(1, 0x124, {k}));
    }
    for (auto* c : {a.get(), b.get(), all.get()})
        ASSERT_EQ(c->wait_exit(10000), 0) << c->err_text();
    // Each protocol's queue keeps the order; the CAN lists of a and the
    // PGN list of `all` are empty, so they pass everything.
    std::vector<std::string> groups_a, groups_b, groups_all, frames_b, frames_all;
    for (int k = 0; k < 10; ++k) {
        char j1[128], j2[128], c1[32], c2[32];
        std::snprintf(j1, sizeof j1, "can0 j1939 pgn=0F004 src=00 dst=FF prio=3 len=8 data=%02X01020304050607", k);
        std::snprintf(j2, sizeof j2, "can0 j1939 pgn=0FEEE src=00 dst=FF prio=6 len=8 data=%02X09090909090909", k);
        std::snprintf(c1, sizeof c1, "can1 123#%02X", k);
        std::snprintf(c2, sizeof c2, "can1 124#%02X", k);
        groups_a.push_back(j1);
        groups_b.push_back(j2);
        groups_all.insert(groups_all.end(), {j1, j2});
        frames_b.push_back(c1);
        frames_all.insert(frames_all.end(), {c1, c2});
    }
    EXPECT_EQ(records(*a, "j1939"), groups_a);
    EXPECT_EQ(records(*a, "j1939", false), frames_all);
    EXPECT_EQ(records(*b, "j1939"), groups_b);
    EXPECT_EQ(records(*b, "j1939", false), frames_b);
    EXPECT_EQ(records(*all, "j1939"), groups_all);
    EXPECT_EQ(records(*all, "j1939", false), frames_all);
}

// Bus-wide settings are the daemon's: asking for what is in force works,
// asking for anything else changes nothing; sends reach the bus.
TEST_F(Telkd, SettingsInForceAreAcceptedOthersRefused) {
    ASSERT_TRUE(start_daemon({"--can0", "j1939", "--can0-speed", "500k"})) << daemon->err_text();
    ASSERT_EQ(sim->channel_state(0).speed_code, 2);
    auto c = client({"speed", "0", "2", "speed", "0", "1", "mode", "1", "0", "3", "mode", "0", "0", "4", "version",
                     "send", "can1:123#1122", "send", "j1939:F004:00:FF:3#1122334455667788", "reset"});
    ASSERT_EQ(c->wait_exit(15000), 0) << c->err_text();
    const std::vector<std::string> want = {
        "init rc=0x00000000",
        "speed rc=0x00000000 get=0 speed=2 listen=0",
        "speed rc=0x00000000 get=0 speed=2 listen=0",
        "mode rc=0x00000000 get=0 modes=1,0,3",
        "mode rc=0x00000000 get=0 modes=1,0,3",
        "version rc=0x00000000 2.7",
        "send rc=0x00000000",
        "send rc=0x00000000",
        "reset rc=0x00000000",
    };
    EXPECT_EQ(c->out_lines(), want);
    EXPECT_EQ(sim->channel_state(0).speed_code, 2);
    EXPECT_EQ(sim->mode_bytes()[0], 3);
    EXPECT_EQ(sim->mode_bytes()[2], 0);
    EXPECT_EQ(sim->reset_count(), 0);
    // Sends have no answer: the client's "sent" may come before the
    // controller took them.
    EXPECT_TRUE(sim->wait_host_frame(0x14, nullptr, 5000));
    EXPECT_TRUE(sim->wait_host_frame(0x05, nullptr, 5000));
    auto written = sim->written_can_frames();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].channel, 1);
    EXPECT_EQ(written[0].id, 0x123u);
    for (const char* refusal : {"refused a bit rate change on can0", "refused a mode change", "refused a controller reset"})
        EXPECT_TRUE(daemon->wait_stderr(refusal, 5000)) << daemon->err_text();
}

// A write whose answer is the controller's bare status (no channel in it)
// is answered on the second channel too, and the bus's answer comes back.
TEST_F(Telkd, StatusAnsweredWritesOnTheSecondChannel) {
    ASSERT_TRUE(start_daemon({"--can0", "j1939", "--can1", "obd2"})) << daemon->err_text();
    auto c = client({"send", "can1:obd2:DB:33:F1:6#010C", "dump", "1", "5000"});
    ASSERT_EQ(c->wait_exit(15000), 0) << c->err_text();
    EXPECT_EQ(c->out_lines().at(1), "send rc=0x00000000") << c->out_text();
    EXPECT_NE(c->out_text().find("can1 obd2 fmt=DA tgt=F1 src=10 prio=6 len=4 data=410C"), std::string::npos)
        << c->out_text();
}

// The controller's requests as a client sends them, with the daemon's
// answers: a reply of the controller's own shape, a refusal, or none.
TEST_F(Telkd, AnswersEachRequestAsTheController) {
    ASSERT_TRUE(start_daemon({"--can0", "j1939"})) << daemon->err_text();
    RawClient raw(endpoint());
    ASSERT_TRUE(raw.connected);
    raw.send_bytes({0x11, 0xDB, 0x42, 0xC0, 0x00, 0x02, 0xF9, 0x00});  // garbage, a bad checksum
    raw.request({0xF0, 0x00});
    struct Row {
        Bytes request, reply;
    };
    const Row rows[] = {
        {{0xF9}, {0xF2, 0x03, 0x01, 0x00}},
        {{0xF1}, {0xF8, 0x02, 0x07}},
        {{0x56, 0x00}, {0x55, 0x00, 0x03, 0x00}},
        {{0x56, 0x02}, {0x00, 0x01}},
        {{0x56}, {0x00, 0x03}},
        {{0x5B, 0x01}, {0x5C, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {{0xFC, 0x00, 0x05}, {0x00, 0x02}},
        {{0xA6, 0x00, 0x05, 0x00, 0x18, 0xDB, 0x33, 0xF1, 0x1F, 0xFF, 0xFF, 0xFF}, {0x00, 0x00}},
        {{0xFC, 0x00, 0x05}, {0xFD, 0x00, 0x05, 0x01, 0x00, 0x18, 0xDB, 0x33, 0xF1, 0x1F, 0xFF, 0xFF, 0xFF}},
        {{0xA6, 0x00, 0x0E, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x02}},
        {{0x01, 0x00, 0x00, 0xF0, 0x04}, {0x00, 0x00}},
        {{0x01, 0x00, 0x04, 0x00, 0x00}, {0x00, 0x07}},
        {{0xE3, 0x00}, {0xE4, 0x00, 0, 0, 0, 1, 0x00, 0xF0, 0x04}},
        {{0x02, 0x00, 0x00, 0xFE, 0xEE}, {0x00, 0x05}},
        {{0xE3, 0x01}, {0xE4, 0x01, 0, 0, 0, 0}},
        {{0xAC, 0x80}, {0x00, 0x00}},
        {{0xFE}, {0xE2, 0, 0, 0, 1, 0x80}},
        {{0x03, 0x00, 0xFF}, {0x00, 0x07}},
        {{0x28, 0x01, 0x10}, {0x00, 0x00}},
        {{0xE5, 0x01}, {0xE6, 0x01, 0, 0, 0, 1, 0x10}},
        {{0x05, 0x00, 0x00, 0xF0, 0x04, 0xFF, 0x00, 0x03, 0x11}, {0x00, 0x00}},
        {{0x77}, {}},
        {{0x11, 0x52, 0x53, 0x54}, {}},
        {{0x50, 0x00, 0x02, 0x00}, {}},
    };
    for (const Row& r : rows) {
        raw.request(r.request);
        EXPECT_EQ(raw.reply(r.reply.empty() ? 300 : 3000), r.reply) << "request type " << int(r.request[0]);
    }
    EXPECT_EQ(sim->reset_count(), 0);
    EXPECT_EQ(sim->channel_state(0).speed_code, 3);
}

// A client repeating refused requests gets one log line per kind of them,
// not one per request.
TEST_F(Telkd, RepeatedRefusalsAreLoggedOncePerKind) {
    ASSERT_TRUE(start_daemon()) << daemon->err_text();
    RawClient raw(endpoint());
    ASSERT_TRUE(raw.connected);
    // (Few enough that a line for each fits in the pipe the test reads the
    // daemon's log from only when it waits for it.)
    for (int i = 0; i < 200; ++i) {
        raw.request({0x11, 0x52, 0x53, 0x54});
        raw.request({0xF2, 0x03, 0x03, 0x00});
    }
    raw.request({0xF9});  // answered once every request before it was handled
    EXPECT_EQ(raw.reply(10000), Bytes({0xF2, 0x01, 0x01, 0x00}));
    ::shutdown(raw.fd(), SHUT_RDWR);  // its leaving is logged after them
    ASSERT_TRUE(daemon->wait_stderr(") left", 10000)) << daemon->err_text();
    const std::string log = daemon->err_text();
    for (const char* refusal : {"refused a controller reset", "refused a mode change"}) {
        size_t lines = 0;
        for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << refusal;
    }
}

// A client that stops reading loses its own oldest messages only: the
// others get every one, in order, and the daemon goes on serving.
TEST_F(Telkd, StalledClientLosesOnlyItsOwnMessages) {
    ASSERT_TRUE(start_daemon({"--queue-bytes", "4096"})) << daemon->err_text();
    RawClient stalled(endpoint());
    ASSERT_TRUE(stalled.connected);
    int small = 4096;
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    stalled.request({0xF0, 0x00});
    // First its socket fills and its queue overflows (the daemon gathers a
    // client's messages into few writes, so the socket takes many), then
    // the reader comes while it stays stalled.
    for (int k = 0; k < 3000 && !daemon->wait_stderr("reads too slowly", 10); ++k)
        sim->bus_frame(can_frame(0, 0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(daemon->wait_stderr("reads too slowly", 5000)) << daemon->err_text();
    constexpr int kFrames = 3000;
    auto reader = client({"dump", std::to_string(kFrames), "5000"});
    ASSERT_TRUE(reader->wait_stdout("dump rc=0x00000000 ready", 10000)) << reader->err_text();
    for (int k = 0; k < kFrames; ++k) {
        sim->bus_frame(can_frame(0, uint32_t(k & 0x7FF), {uint8_t(k >> 8), uint8_t(k)}));
        // The reader prints what it gets; the test takes it in as it goes
        // so that the reader's own output never holds it up.
        if (k % 100 == 99) {
            ASSERT_TRUE(reader->wait_stdout_lines(size_t(k) + 3, 5000)) << k << daemon->err_text();
        }
    }
    ASSERT_EQ(reader->wait_exit(20000), 0) << reader->err_text();
    std::vector<std::string> got = records(*reader), want;
    for (int k = 0; k < kFrames; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "can0 %03X#%02X%02X", k & 0x7FF, k >> 8, k & 0xFF);
        want.push_back(line);
    }
    ASSERT_EQ(got.size(), want.size()) << reader->err_text() << daemon->err_text();
    EXPECT_EQ(got, want);
    // The stalled client still gets the newest messages once it reads.
    Bytes last;
    for (Bytes b; !(b = stalled.reply(500)).empty();)
        last = b;
    EXPECT_EQ(last, Bytes({0x15, 0x00, 0x00, 0x00, uint8_t((kFrames - 1) >> 8 & 7), uint8_t(kFrames - 1),
                           uint8_t((kFrames - 1) >> 8), uint8_t(kFrames - 1)}));
}

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// A client that sends requests without reading the replies: the replies
// count against its bound, and once over it the daemon reads no more of
// its requests (so its memory stays bounded); the other clients are
// served meanwhile; once the client reads, its requests are read again.
TEST_F(Telkd, UnreadRepliesHoldBackTheClientsRequestsOnly) {
    ASSERT_TRUE(start_daemon({"--queue-bytes", "65536"})) << daemon->err_text();
    auto reader = client({"dump", "100", "10000"});
    ASSERT_TRUE(reader->wait_stdout("dump rc=0x00000000 ready", 10000)) << reader->err_text();
    RawClient flooder(endpoint());
    ASSERT_TRUE(flooder.connected);
    const long rss_before = rss_kb(daemon->pid());
    uint8_t one[16];
    const uint8_t version = 0xF1;
    const int n = wire::encode_frame(one, &version, 1);
    std::string requests;
    while (requests.size() < 64 * 1024)
        requests.append(reinterpret_cast<const char*>(one), size_t(n));
    // 32 MB of version requests, or as many as the daemon takes before it
    // stops reading (its socket full for a whole second).
    size_t sent = 0;
    constexpr size_t kFlood = 32u << 20;
    while (sent < kFlood) {
        const ssize_t w = ::send(flooder.fd(), requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) {
            sent += size_t(w);
            continue;
        }
        ASSERT_TRUE(w < 0 && errno == EAGAIN) << std::strerror(errno);
        pollfd p{flooder.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0)
            break;
    }
    EXPECT_LT(sent, kFlood) << "the daemon read every request";
    // What the daemon left unread stays so while the flooder reads nothing.
    int unread = -1, later = -1;
    ASSERT_EQ(::ioctl(flooder.fd(), SIOCOUTQ, &unread), 0);
    for (uint8_t k = 0; k < 100; ++k)
        sim->bus_frame(can_frame(0, 0x321, {k}));
    ASSERT_EQ(reader->wait_exit(10000), 0) << reader->err_text();
    EXPECT_EQ(records(*reader).size(), 100u);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::ioctl(flooder.fd(), SIOCOUTQ, &later), 0);
    EXPECT_GT(unread, 0);
    EXPECT_EQ(later, unread) << "the daemon goes on reading requests whose replies nobody reads";
    EXPECT_LT(rss_kb(daemon->pid()) - rss_before, 16 * 1024) << sent << " bytes of requests taken";
    // Reading, the flooder gets a reply for each request (the one cut by
    // the flood completed), then the answer to one sent after them.
    if (sent % size_t(n))
        flooder.send_bytes(Bytes(one + sent % size_t(n), one + n));
    flooder.request({0xF9});
    size_t replies = 0;
    Bytes r;
    while (!(r = flooder.reply(5000)).empty() && r[0] == 0xF8)
        ++replies;
    EXPECT_EQ(r, Bytes({0xF2, 0x01, 0x01, 0x00})) << replies << " replies first";
    EXPECT_EQ(replies, (sent + size_t(n) - 1) / size_t(n));
}

// A client killed in the middle frees what it held; the others go on.
TEST_F(Telkd, KilledClientIsForgotten) {
    ASSERT_TRUE(start_daemon()) << daemon->err_text();
    auto victim = client({"can-mask", "0", "100", "700", "dump", "1000000", "60000"});
    ASSERT_TRUE(victim->wait_stdout("dump rc=0x00000000 ready", 10000)) << victim->err_text();
    victim->signal(SIGKILL);
    EXPECT_EQ(victim->wait_exit(5000), -1);
    char left[64];
    std::snprintf(left, sizeof left, "(pid %d) left", int(victim->pid()));
    EXPECT_TRUE(daemon->wait_stderr(left, 5000)) << daemon->err_text();
    auto other = client({"dump", "3", "3000"});
    ASSERT_TRUE(other->wait_stdout("dump rc=0x00000000 ready", 10000)) << other->err_text();
    for (uint8_t k = 0; k < 3; ++k)
        sim->bus_frame(can_frame(0, 0x321, {k}));
    ASSERT_EQ(other->wait_exit(10000), 0) << other->err_text();
    EXPECT_EQ(records(*other), std::vector<std::string>({"can0 321#00", "can0 321#01", "can0 321#02"}));
}

// The controller reboots (or is unplugged and plugged in again) under its
// clients: the daemon sets it up again and traffic resumes; the clients
// stay connected throughout.
TEST_F(Telkd, ClientsStayThroughControllerReboot) {
    ASSERT_TRUE(start_daemon({"--can1", "j1939"})) << daemon->err_text();
    auto c = client({"dump", "30", "20000"});
    ASSERT_TRUE(c->wait_stdout("dump rc=0x00000000 ready", 10000)) << c->err_text();
    // Each outage, and what shows that the daemon came through it.
    size_t rebooted = 0;
    struct Outage {
        std::function<void()> cause;
        std::function<void()> come_through;
    } outages[] = {
        // The controller forgot the daemon's settings: the daemon finds it
        // silent, applies them again and names those in force once all are
        // (the first time at its start).
        {[&] { sim->reboot(); },
         [&] {
             ++rebooted;
             EXPECT_TRUE(daemon->wait_stderr_times("answers again", rebooted, 15000)) << daemon->err_text();
             EXPECT_TRUE(daemon->wait_stderr_times(": can0 ", rebooted + 1, 15000)) << daemon->err_text();
         }},
        // The controller keeps its settings; the line is opened again with
        // the start message, and a check of the daemon's after it is
        // answered.
        {[&] {
             sim->unplug();
             std::this_thread::sleep_for(300ms);
             ASSERT_EQ(sim->replug(), 0) << sim->error();
         },
         [&] {
             EXPECT_TRUE(sim->wait_host_frame(0xF0, nullptr, 15000));
             sim->clear_host_frames();
             EXPECT_TRUE(sim->wait_host_frame(0xF9, nullptr, 15000));
         }},
    };
    uint8_t k = 0;
    for (const Outage& outage : outages) {
        for (int i = 0; i < 10; ++i, ++k)
            sim->bus_frame(can_frame(0, 0x100, {k}));
        ASSERT_TRUE(c->wait_stdout_lines(2 + k, 5000)) << c->out_text() << daemon->err_text();
        sim->clear_host_frames();
        outage.cause();
        outage.come_through();
        ASSERT_EQ(sim->channel_state(1).mode_byte, 3) << daemon->err_text();
    }
    for (int i = 0; i < 10; ++i, ++k)
        sim->bus_frame(can_frame(0, 0x100, {k}));
    ASSERT_EQ(c->wait_exit(10000), 0) << c->err_text();
    std::vector<std::string> want;
    for (int i = 0; i < 30; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "can0 100#%02X", i);
        want.push_back(line);
    }
    EXPECT_EQ(records(*c), want);
}

// A rebooted controller is back in plain CAN mode on a channel the daemon
// runs in J1939 mode: what it forwards before the daemon set it up again
// never reaches a client; the first message a client gets is a group.
TEST_F(Telkd, AfterARebootNothingOfTheWrongKindReachesAClient) {
    ASSERT_TRUE(start_daemon({"--can1", "j1939"})) << daemon->err_text();
    auto c = client({"dump", "1", "20000"});
    ASSERT_TRUE(c->wait_stdout("dump rc=0x00000000 ready", 10000)) << c->err_text();
    sim->clear_host_frames();
    sim->reboot();
    // The daemon's check finds the controller silent and the line is
    // opened again; from then on the controller forwards plain frames.
    ASSERT_TRUE(sim->wait_host_frame(0xF0, nullptr, 15000)) << daemon->err_text();
    uint8_t k = 0;
    while (!daemon->wait_stderr_times(": can0 ", 2, 10) && k < 250)
        sim->bus_frame(can_frame(1, 0x123, {k++}));
    ASSERT_TRUE(daemon->wait_stderr_times(": can0 ", 2, 15000)) << daemon->err_text();
    ASSERT_EQ(sim->channel_state(1).mode_byte, 3);
    sim->bus_frame(can_frame(1, 0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(c->wait_exit(10000), 0) << c->err_text();
    EXPECT_EQ(records(*c), std::vector<std::string>(
                               {"can1 j1939 pgn=0FEF1 src=00 dst=FF prio=6 len=8 data=0102030405060708"}))
        << int(k) << " plain frames fed; " << daemon->err_text();
}

// With the controller unplugged, a socketcand client's cyclic jobs on a
// J1939 channel (each send a round trip that waits for the controller) hold
// up nobody: a new client is greeted and served at once; the jobs go on
// once the controller is back.
TEST_F(Telkd, SocketcandServesNewClientsWhileTheControllerIsGone) {
    ASSERT_TRUE(start_daemon({"--can0", "j1939", "--socketcand", "127.0.0.1:0"})) << daemon->err_text();
    const int port = socketcand_port();
    ASSERT_GT(port, 0) << daemon->out_text();
    TcpClient jobs(port);
    ASSERT_TRUE(jobs.connected);
    ASSERT_TRUE(jobs.wait_for("< hi >", 5000));
    jobs.say("< open can0 >");
    ASSERT_TRUE(jobs.wait_for("< ok >", 5000));
    for (int i = 0; i < 20; ++i) {
        char add[64];
        std::snprintf(add, sizeof add, "< add 0 10000 18FEF1%02X 1 11 >", i);
        jobs.say(add);
    }
    ASSERT_TRUE(sim->wait_host_frame(0x05, nullptr, 5000));
    sim->unplug();
    ASSERT_TRUE(daemon->wait_stderr("does not answer", 15000)) << daemon->err_text();
    // (Well within the seconds the jobs' sends would take one after another.)
    const auto asked = std::chrono::steady_clock::now();
    TcpClient late(port);
    ASSERT_TRUE(late.connected);
    EXPECT_TRUE(late.wait_for("< hi >", 3000));
    late.say("< open can1 >< echo >");
    EXPECT_TRUE(late.wait_for("< echo >", 3000));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count(),
              3000);
    ASSERT_EQ(sim->replug(), 0) << sim->error();
    ASSERT_TRUE(daemon->wait_stderr("answers again", 15000)) << daemon->err_text();
    sim->clear_host_frames();
    EXPECT_TRUE(sim->wait_host_frame(0x05, nullptr, 5000)) << daemon->err_text();
}

// python-can's socketcand interface on three buses at once receives the
// recorded vehicle log, replayed on the controller, complete and in order,
// and its sends reach the bus.
TEST_F(Telkd, PythonCanReceivesTheRecordedLogAndSends) {
    const std::string log = std::string(TELK_DATA_DIR) + "/can/kona-ev-bcan.candump.log";
    struct stat st;
    if (::stat(log.c_str(), &st) != 0)
        GTEST_SKIP() << "no recording at " << log;
    if (std::string(TELK_PYTHON).empty())
        GTEST_SKIP() << "no Python interpreter";
    sim->set_obd2_responder(false);
    ASSERT_TRUE(start_daemon({"--socketcand", "127.0.0.1:0"})) << daemon->err_text();
    const std::string port = std::to_string(socketcand_port());
    ChildProcess python(TELK_PYTHON, {std::string(TELK_SOURCE_DIR) + "/tests/services/telkd_can_client.py",
                                      "127.0.0.1", port, log});
    ASSERT_TRUE(python.wait_stdout("ready\n", 20000) || python.wait_exit(1000) == 77) << python.err_text();
    if (python.out_text().find("SKIP") != std::string::npos)
        GTEST_SKIP() << python.out_text();
    EXPECT_EQ(sim->replay_candump_at(log, 5), 14294);
    ASSERT_EQ(python.wait_exit(60000), 0) << python.out_text() << python.err_text() << daemon->err_text();
    for (auto until = std::chrono::steady_clock::now() + 5s;
         sim->written_can_frames().size() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    const auto written = sim->written_can_frames();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].channel, 0);
    EXPECT_EQ(written[0].id, 0x123u);
    EXPECT_EQ(written[0].data, Bytes({0x11, 0x02, 0xAB}));
    EXPECT_EQ(written[1].channel, 1);
    EXPECT_EQ(written[1].id, 0x18DB33F1u);
    EXPECT_TRUE(written[1].extended);
}

// SIGHUP reads the file again: new channel settings reach the controller,
// a file with a mistake changes nothing; the service manager hears of each
// step (a NOTIFY_SOCKET of the test's own).
TEST_F(Telkd, ReloadsItsSettingsAndTellsTheServiceManager) {
    const std::string path = dir + "/notify";
    NotifyListener listener(path);
    ASSERT_TRUE(listener.bound());
    auto next = [&listener] { return listener.next(); };
    std::ofstream(dir + "/telkd.toml") << "[can0]\nmode = \"can\"\n";
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    bool started = start_daemon({"--max-clients", "1"});
    ::unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started) << daemon->err_text();
    EXPECT_NE(next().find("READY=1"), std::string::npos);

    std::ofstream(dir + "/telkd.toml") << "[can0]\nmode = \"j1939\"\nspeed = \"500k\"\n";
    daemon->signal(SIGHUP);
    EXPECT_NE(next().find("RELOADING=1"), std::string::npos);
    EXPECT_NE(next().find("READY=1"), std::string::npos);
    // The daemon sets the mode, then the bit rate: wait for both.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         (sim->channel_state(0).mode_byte != 3 || sim->channel_state(0).speed_code != 2) &&
         std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sim->channel_state(0).mode_byte, 3);
    EXPECT_EQ(sim->channel_state(0).speed_code, 2);
    EXPECT_TRUE(daemon->wait_stderr("can0 j1939 500k", 5000)) << daemon->err_text();

    std::ofstream(dir + "/telkd.toml") << "[can0]\nmode = \"cam\"\n";
    daemon->signal(SIGHUP);
    EXPECT_TRUE(daemon->wait_stderr("the settings in force stay", 5000)) << daemon->err_text();
    EXPECT_EQ(sim->channel_state(0).mode_byte, 3);

    // One client at most: a second is turned away, the first still served.
    RawClient first(endpoint()), second(endpoint());
    ASSERT_TRUE(first.connected && second.connected);
    EXPECT_TRUE(daemon->wait_stderr("too many connections (1)", 5000)) << daemon->err_text();
    EXPECT_EQ(second.reply(500), Bytes());
    first.request({0xF9});
    EXPECT_EQ(first.reply(3000), Bytes({0xF2, 0x03, 0x01, 0x00}));
}

// The next socketcand message ("< ... >") on a TCP connection; "" when the
// connection ends or nothing comes within 10 s.
std::string scd_message(int fd) {
    std::string text;
    char ch;
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 10000) == 1 && ::recv(fd, &ch, 1, 0) == 1;) {
        if (!text.empty() || ch == '<')
            text += ch;
        if (ch == '>')
            return text;
    }
    return "";
}

// One user's idle connections do not lock others out: each user has a few
// places, the daemon's administrators the last ones, and a connection that
// starts nothing gives its place up after the idle limit. Before, the first
// 32 connections of anyone took every place for as long as they stayed.
TEST_F(Telkd, OneUserCannotTakeEveryPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    ::chmod(dir.c_str(), 0755);
    std::ofstream(dir + "/telkd.toml") << "max_clients = 8\nmax_clients_per_user = 3\nidle_timeout = 1\n";
    ASSERT_TRUE(start_daemon({"--group", "nogroup"})) << daemon->err_text();
    std::vector<std::unique_ptr<RawClient>> theirs;
    for (int fd : connect_as(65534, 65534, endpoint(), 5))
        theirs.push_back(std::make_unique<RawClient>(fd));
    ASSERT_EQ(theirs.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        theirs[i]->request({0xF9});
        EXPECT_EQ(theirs[i]->reply(5000), Bytes({0xF2, 0x01, 0x01, 0x00})) << i;
    }
    EXPECT_TRUE(theirs[3]->closed(5000));
    EXPECT_TRUE(theirs[4]->closed(5000));
    EXPECT_TRUE(daemon->wait_stderr("too many connections of uid 65534 (3)", 5000)) << daemon->err_text();
    RawClient mine(endpoint());
    mine.request({0xF9});
    EXPECT_EQ(mine.reply(5000), Bytes({0xF2, 0x01, 0x01, 0x00}));

    // The started client receives the bus and stays; the idle ones go.
    theirs[0]->request({0xF0, 0x01});
    EXPECT_TRUE(theirs[1]->closed(10000));
    EXPECT_TRUE(theirs[2]->closed(10000));
    EXPECT_TRUE(mine.closed(10000));
    theirs[0]->request({0xF9});
    EXPECT_EQ(theirs[0]->reply(5000), Bytes({0xF2, 0x01, 0x01, 0x00}));
}

// A reload applies the limits to the socketcand clients at once, as to the
// endpoint's: fewer places, and the idle limit.
TEST_F(Telkd, ReloadAppliesTheLimitsToSocketcandToo) {
    std::ofstream(dir + "/telkd.toml") << "max_clients = 4\n";
    ASSERT_TRUE(start_daemon({"--socketcand", "127.0.0.1:0"})) << daemon->err_text();
    ASSERT_TRUE(daemon->wait_stdout("socketcand 127.0.0.1:", 5000));
    const std::string text = daemon->out_text();
    const std::string where = text.substr(text.find("127.0.0.1:"), text.find('\n', text.find("127.0.0.1:")) -
                                                                         text.find("127.0.0.1:"));
    const int first = connect_to(where), second = connect_to(where);
    EXPECT_EQ(scd_message(first), "< hi >");
    EXPECT_EQ(scd_message(second), "< hi >");

    std::ofstream(dir + "/telkd.toml") << "max_clients = 2\nidle_timeout = 1\n";
    daemon->signal(SIGHUP);
    ASSERT_TRUE(daemon->wait_stderr("reloaded", 5000)) << daemon->err_text();
    const int third = connect_to(where);
    EXPECT_EQ(scd_message(third), "< error too many clients >");
    // Neither opened a channel: both are closed for idleness, saying so.
    EXPECT_EQ(scd_message(first), "< error idle too long >");
    EXPECT_EQ(scd_message(second), "< error idle too long >");
    const int fourth = connect_to(where);
    EXPECT_EQ(scd_message(fourth), "< hi >");
    for (int fd : {first, second, third, fourth})
        ::close(fd);
}

// Out of descriptors, the connections waiting keep the listeners readable:
// the daemon pauses them and says so once (it spun at a full core, and
// socketcand's listener logged a line per turn); once descriptors are free
// again the waiting clients are served.
TEST_F(Telkd, ListenersPauseWhileOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checks of that build test the object of a
    // virtual call by writing it into a pipe, which a daemon left without
    // descriptors cannot make: they report the call as invalid.
    GTEST_SKIP() << "the sanitizer build's checks need descriptors the test takes away";
#endif
    ASSERT_TRUE(start_daemon({"--socketcand", "127.0.0.1:0"})) << daemon->err_text();
    ASSERT_TRUE(daemon->wait_stdout("socketcand 127.0.0.1:", 5000));
    const std::string text = daemon->out_text();
    const size_t at = text.find("127.0.0.1:");
    const std::string where = text.substr(at, text.find('\n', at) - at);
    const pid_t pid = daemon->pid();
    rlimit saved{}, low{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    low = saved;
    low.rlim_cur = rlim_t(lowest_free_fd(pid));
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);

    RawClient waiting(endpoint());
    const int tcp = connect_to(where);
    ASSERT_TRUE(waiting.connected && tcp >= 0);
    ASSERT_TRUE(daemon->wait_stderr("endpoint: cannot accept a connection", 5000)) << daemon->err_text();
    ASSERT_TRUE(daemon->wait_stderr("socketcand: cannot accept a connection", 5000)) << daemon->err_text();
    const double before = cpu_seconds(pid);
    // Nothing to wait for: this is the time in which a spinning daemon shows.
    std::this_thread::sleep_for(2500ms);
    EXPECT_LT(cpu_seconds(pid) - before, 0.5);
    daemon->wait_stderr("\x01", 10);
    EXPECT_LT(daemon->err_text().size(), 4000u) << daemon->err_text().substr(0, 4000);

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &saved, nullptr), 0);
    waiting.request({0xF9});
    EXPECT_EQ(waiting.reply(10000), Bytes({0xF2, 0x01, 0x01, 0x00}));
    EXPECT_EQ(scd_message(tcp), "< hi >");
    ::close(tcp);
}

// telkdump and telksend, as a user runs them, say that they reached the
// daemon; the daemon keeps the device, so opening it directly fails.
TEST_F(Telkd, ToolsWorkThroughTheEndpoint) {
    sim->set_obd2_responder(false);
    ASSERT_TRUE(start_daemon()) << daemon->err_text();
    ChildProcess dump("telkdump", {endpoint(), "-n", "1"});
    ASSERT_TRUE(dump.wait_stderr("listening to telkd at " + endpoint(), 10000)) << dump.err_text();
    ChildProcess send("telksend", {endpoint(), "can1:7DF#02010C"});
    EXPECT_EQ(send.wait_exit(10000), 0) << send.err_text();
    EXPECT_NE(send.err_text().find("sent to telkd at " + endpoint()), std::string::npos) << send.err_text();
    sim->bus_frame(can_frame(0, 0x7E8, {0x04, 0x41, 0x0C, 0x1A, 0xF8}));
    ASSERT_EQ(dump.wait_exit(10000), 0) << dump.err_text();
    EXPECT_NE(dump.out_text().find("can0 7E8#04410C1AF8"), std::string::npos) << dump.out_text();
    ChildProcess direct("telksend", {sim->path(), "123#11"});
    EXPECT_EQ(direct.wait_exit(10000), 1);
    EXPECT_NE(direct.err_text().find("device in use by another program"), std::string::npos) << direct.err_text();
}

}  // namespace

namespace {

// The command line and the configuration file: mistakes are named with
// their place, and nothing starts.
TEST(TelkdCommandLine, MistakesAreReportedWhereTheyAre) {
    char tmpl[] = "/tmp/telkd-conf-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    struct Case {
        std::string file;  // contents of the configuration file
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"", {"--help"}, 0, ""},
        {"device = \"/dev/null\"\n[can0]\nmode = \"canfd\"\n", {}, 2, "telkd.toml:3:"},
        {"[can1]\nspeed = \"300k\"\n", {"/dev/null"}, 2, "telkd.toml:2:"},
        {"max_clients = 0\n", {"/dev/null"}, 2, "telkd.toml:1:"},
        {"colour = \"red\"\n", {"/dev/null"}, 2, "telkd.toml:1:"},
        {"", {}, 2, "no DEVICE"},
        {"", {"--can0", "j1708", "/dev/null"}, 2, "--can0"},
        {"", {"--queue-bytes", "12x", "/dev/null"}, 2, "--queue-bytes"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir + "/telkd.toml") << c.file;
        std::vector<std::string> args = {"--config", dir + "/telkd.toml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess p("telkd", args);
        EXPECT_EQ(p.wait_exit(10000), c.status) << c.file << p.err_text();
        EXPECT_NE(p.err_text().find(c.message), std::string::npos) << p.err_text();
        if (c.status == 0) {
            EXPECT_NE(p.out_text().find("Usage: "), std::string::npos);
        }
    }
    std::system(("rm -rf " + dir).c_str());
    // The shipped file is read without a mistake (options come after it).
    ChildProcess shipped("telkd", {"--config", TELKD_SHIPPED_CONFIG, "--help"});
    EXPECT_EQ(shipped.wait_exit(10000), 0) << shipped.err_text();
}

}  // namespace
