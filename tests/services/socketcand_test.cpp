// SPDX-License-Identifier: MIT
// The socketcand front end over TCP against a bus of the test's own: the
// exact bytes of greeting, replies and frames, a table of command lines
// (malformed ones among them), the broadcast manager's jobs and
// subscriptions, statistics, bus errors, the limits, a stalled client and
// the beacon.
#include "fake_bus.h"
#include "socketcand.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using telkd::CanFrame;

CanFrame make_frame(uint8_t channel, uint32_t id, bool extended, std::vector<uint8_t> data, long sec = 1700000000,
                    long usec = 42) {
    CanFrame f;
    f.channel = channel;
    f.id = id;
    f.extended = extended;
    f.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data);
    f.stamp = {sec, usec};
    return f;
}

// A client socket reading the server's messages one by one.
class Peer {
public:
    // receive_buffer: the socket's, when not 0 (a small one stalls sooner).
    explicit Peer(const std::string& bound, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1))));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }

    void say(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size()); }
    // The bytes of one read, waiting at most the timeout for them.
    std::string read_once(int timeout_ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return "";
        char data[4096];
        ssize_t n = ::recv(fd_, data, sizeof data, 0);
        if (n <= 0) {
            reset_ = n < 0 && errno == ECONNRESET;
            closed_ = true;
            return "";
        }
        return std::string(data, n);
    }
    // The next "< ... >" message, "" when none comes in time.
    std::string message(int timeout_ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t start = buffer_.find('<'), end = buffer_.find('>');
            if (start != std::string::npos && end != std::string::npos) {
                std::string m = buffer_.substr(start, end + 1 - start);
                buffer_.erase(0, end + 1);
                return m;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now()).count());
            if (left <= 0 || closed_) return "";
            buffer_ += read_once(left);
        }
    }
    // Messages up to the answer of an echo sent after the text.
    std::vector<std::string> exchange(const std::string& text) {
        say(text + "< echo >");
        std::vector<std::string> got;
        for (std::string m = message(); !m.empty() && m != "< echo >"; m = message()) got.push_back(m);
        return got;
    }
    // Whether the server closed the connection.
    bool closed(int timeout_ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!closed_ && std::chrono::steady_clock::now() < until) buffer_ += read_once(100);
        return closed_;
    }
    const std::string& buffered() const { return buffer_; }
    // Whether the connection ended with a reset.
    bool reset() const { return reset_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    bool reset_ = false;
    std::string buffer_;
};

class Socketcand : public ::testing::Test {
protected:
    void start(telkd::SocketcandOptions options = {}) {
        options.address = "127.0.0.1";
        options.port = 0;
        server_.reset(new telkd::SocketcandServer(bus, options));
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
    }
    void SetUp() override { start(); }
    std::string bound() const { return server_->bound(); }

    // A client with channel opened and, unless empty, the mode switched to.
    std::unique_ptr<Peer> open(const char* channel = "can0", const char* mode = "rawmode", int receive_buffer = 0) {
        size_t before = bus.attached();
        std::unique_ptr<Peer> p(new Peer(bound(), receive_buffer));
        EXPECT_TRUE(p->connected());
        EXPECT_EQ(p->message(), "< hi >");
        p->say(std::string("< open ") + channel + " >");
        EXPECT_EQ(p->message(), "< ok >");
        if (*mode) {
            p->say(std::string("< ") + mode + " >");
            EXPECT_EQ(p->message(), "< ok >");
        }
        EXPECT_TRUE(bus.wait_attached(before + 1));
        return p;
    }

    FakeBus bus;
    std::unique_ptr<telkd::SocketcandServer> server_;
};

TEST_F(Socketcand, GreetingAndOkAreBareReadsAndFramesEndInNewlines) {
    Peer p(bound());
    ASSERT_TRUE(p.connected());
    // python-can compares each of these with one whole read.
    EXPECT_EQ(p.read_once(), "< hi >");
    p.say("< open can1 >");
    EXPECT_EQ(p.read_once(), "< ok >");
    p.say("< rawmode >");
    EXPECT_EQ(p.read_once(), "< ok >");
    ASSERT_TRUE(bus.wait_attached(1));
    CanFrame remote = make_frame(1, 0x7DF, false, {});
    remote.remote = true;
    remote.length = 8;
    bus.feed(make_frame(1, 0x123, false, {0x11, 0x22, 0xAB}, 1700000000, 5));
    bus.feed(make_frame(1, 0x18FEF100, true, {1, 2, 3, 4, 5, 6, 7, 8}, 12, 999999));
    bus.feed(make_frame(1, 0x5, false, {}));
    bus.feed(remote);
    bus.feed(make_frame(0, 0x321, false, {1}));  // the other channel: not shown
    std::string expected =
        "< frame 123 1700000000.000005 1122AB >\n"
        "< frame 18FEF100 12.999999 0102030405060708 >\n"
        "< frame 005 1700000000.000042  >\n"
        "< rtr 7DF 1700000000.000042 8 >\n";
    std::string got;
    while (got.size() < expected.size()) {
        std::string more = p.read_once();
        if (more.empty()) break;
        got += more;
    }
    EXPECT_EQ(got, expected);
}

TEST_F(Socketcand, CommandLines) {
    struct Case {
        const char* mode;  // "" before open
        std::string line;
        std::vector<std::string> replies;
        std::vector<CanFrame> sent;
    };
    CanFrame rtr = make_frame(0, 0x7DF, false, {}, 0, 0);
    rtr.remote = true;
    rtr.length = 8;
    const Case cases[] = {
        {"rawmode", "< send 123 3 11 2 aB >", {}, {make_frame(0, 0x123, false, {0x11, 0x02, 0xAB}, 0, 0)}},
        {"rawmode", "< send 18FEF100 8 1 2 3 4 5 6 7 8 >", {},
         {make_frame(0, 0x18FEF100, true, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0)}},
        // python-can writes an empty frame with two blanks before the end.
        {"rawmode", "< send 7FF 0  >", {}, {make_frame(0, 0x7FF, false, {}, 0, 0)}},
        {"rawmode", "< send 0012 1 ff >", {}, {make_frame(0, 0x12, true, {0xFF}, 0, 0)}},
        {"rawmode", "< send 800 1 0 >", {}, {make_frame(0, 0x800, true, {0}, 0, 0)}},
        {"rawmode", "<sendrtr 7df 8>", {}, {rtr}},
        {"bcmmode", "< send 123 1 5 >", {}, {make_frame(0, 0x123, false, {5}, 0, 0)}},
        {"rawmode", "< send 20000000 1 11 >", {"< error bad identifier 20000000 >"}, {}},
        {"rawmode", "< send 12G 1 11 >", {"< error bad identifier 12G >"}, {}},
        {"rawmode", "< send 123456789 1 11 >", {"< error bad identifier 123456789 >"}, {}},
        // Words shown back are printable and bracket-free, so the reply
        // stays one message python-can can decode.
        {"rawmode", "< send 1\x7f<\xff 1 11 >", {"< error bad identifier 1??? >"}, {}},
        {"rawmode", "< x" + std::string(40, 'y') + " >", {"< error unknown command x" + std::string(31, 'y') + "... >"}, {}},
        {"rawmode", "< send 123 9 1 2 3 4 5 6 7 8 9 >", {"< error bad length 9 >"}, {}},
        {"rawmode", "< send 123 2 11 >", {"< error missing data bytes >"}, {}},
        {"rawmode", "< send 123 1 111 >", {"< error bad data byte 111 >"}, {}},
        {"rawmode", "< send 123 1 11 22 >", {"< error unexpected 22 >"}, {}},
        {"rawmode", "< send >", {"< error missing identifier >"}, {}},
        {"rawmode", "< send 123 >", {"< error missing length >"}, {}},
        {"rawmode", "< sendrtr 123 x >", {"< error bad length x >"}, {}},
        {"rawmode", "< add 1 0 123 0 >", {"< error unknown command add >"}, {}},
        {"rawmode", "< bogus 1 2 >", {"< error unknown command bogus >"}, {}},
        {"rawmode", "< >", {"< error empty command >"}, {}},
        {"rawmode", "junk < echo 1 >", {"< error expected < >", "< error unexpected 1 >"}, {}},
        {"rawmode", "< open can1 >", {"< error a bus is open already >"}, {}},
        {"rawmode", "< rawmode extra >", {"< error unexpected extra >"}, {}},
        {"controlmode", "< send 123 0 >", {"< error unknown command send >"}, {}},
        {"controlmode", "< statistics x >", {"< error bad number x >"}, {}},
        {"", "< send 123 0 >", {"< error no bus open >"}, {}},
        {"", "< rawmode >", {"< error no bus open >"}, {}},
        {"", "< open can2 >", {"< error no such bus can2 >"}, {}},
        {"", "< open vcan0 >", {"< error no such bus vcan0 >"}, {}},
        {"", "< open >", {"< error missing argument >"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::unique_ptr<Peer> p;
        if (*c.mode) {
            p = open("can0", c.mode);
        } else {
            p.reset(new Peer(bound()));
            EXPECT_EQ(p->message(), "< hi >");
        }
        EXPECT_EQ(p->exchange(c.line), c.replies);
        std::vector<CanFrame> sent = bus.take_sent();
        ASSERT_EQ(sent.size(), c.sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].channel, 0);
            EXPECT_EQ(sent[i].id, c.sent[i].id);
            EXPECT_EQ(sent[i].extended, c.sent[i].extended);
            EXPECT_EQ(sent[i].remote, c.sent[i].remote);
            EXPECT_EQ(sent[i].length, c.sent[i].length);
            EXPECT_EQ(0, std::memcmp(sent[i].data, c.sent[i].data, sizeof sent[i].data));
        }
        p.reset();
        ASSERT_TRUE(bus.wait_attached(0));
    }
}

TEST_F(Socketcand, SendFailureIsAnErrorAndTheClientGoesOn) {
    auto p = open();
    bus.set_send_status(-5);
    // Sends go out off the server's loop: the error may come after the
    // answer to a later command.
    p->say("< send 123 1 1 >");
    EXPECT_EQ(p->message(), "< error send failed with status -5 >");
    bus.set_send_status(0);
    EXPECT_TRUE(p->exchange("< send 123 1 1 >").empty());
    EXPECT_EQ(bus.wait_sent(1).size(), 1u);
}

// A send that waits on the controller holds up no other client and none
// of the client's frames; the client's commands wait unread while its
// sends fill its share of the queue, and then all go out, in order.
TEST_F(Socketcand, SendsWaitingOnTheBusHoldUpNothingElse) {
    auto a = open();
    bus.hold_sends(true);
    std::string many;
    for (int i = 0; i < 500; ++i) {
        char command[32];
        std::snprintf(command, sizeof command, "< send %X 0 >", i);
        many += command;
    }
    a->say(many);
    ASSERT_TRUE(bus.wait_send_held());
    auto b = open();
    EXPECT_TRUE(b->exchange("< send 7FF 0 >").empty());
    bus.feed(make_frame(0, 0x10, false, {1}));
    EXPECT_EQ(a->message(), "< frame 010 1700000000.000042 01 >");
    EXPECT_EQ(b->message(), "< frame 010 1700000000.000042 01 >");
    bus.hold_sends(false);
    std::vector<CanFrame> sent = bus.wait_sent(501);
    ASSERT_EQ(sent.size(), 501u);
    std::vector<uint32_t> ids;
    for (const CanFrame& f : sent)
        if (f.id != 0x7FF) ids.push_back(f.id);
    ASSERT_EQ(ids.size(), 500u);
    for (uint32_t i = 0; i < 500; ++i) EXPECT_EQ(ids[i], i);
}

// While the controller is lost, cyclic jobs send nothing (and do not make
// up the periods afterwards); they go on once it is back.
TEST_F(Socketcand, CyclicJobsPauseWhileTheControllerIsLost) {
    auto p = open("can0", "");
    bus.set_reachable(false);
    EXPECT_TRUE(p->exchange("< add 0 10000 123 1 AA >").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(bus.take_sent().empty());
    bus.set_reachable(true);
    EXPECT_GE(bus.wait_sent(3).size(), 3u);
}

// A stop asked just after something else woke the server's loop still
// ends it: the stop's wake-up is not consumed with the earlier one while
// the loop goes back to waiting with no time-out. The moment varies from
// round to round; a stop that does not return ends the test with a message
// instead of the suite's time-out.
TEST_F(Socketcand, StopsJustAfterAnotherWakeUp) {
    server_.reset();
    std::atomic<int> round{0};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        int seen = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (round != seen) {
                seen = round;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(30)) {
                std::fprintf(stderr, "round %d: the server's stop did not return\n", seen);
                std::_Exit(1);
            }
        }
    });
    telkd::SocketcandOptions options;
    options.port = 0;
    for (; round < 2000; ++round) {
        telkd::SocketcandServer server(bus, options);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        server.set_limits(options.limits, options.max_queued_bytes);
        for (int spin = round % 64; spin > 0; --spin) std::this_thread::yield();
        server.stop();
    }
    done = true;
    watchdog.join();
}

TEST_F(Socketcand, BroadcastManagerJobsAndSubscriptions) {
    auto p = open("can0", "");
    // A cyclic job: the first frame at once, then every 10 ms; update
    // changes what it sends, delete ends it.
    EXPECT_TRUE(p->exchange("< add 0 10000 123 2 AA BB >").empty());
    ASSERT_GE(bus.wait_sent(3).size(), 3u);
    EXPECT_TRUE(p->exchange("< update 123 1 CC >").empty());
    // The job's next frame is the updated one, however late it comes.
    bus.wait_sent_until([](const std::vector<CanFrame>& s) { return !s.empty() && s.back().length == 1; });
    EXPECT_TRUE(p->exchange("< delete 123 >").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<CanFrame> sent = bus.take_sent();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(bus.take_sent().empty());
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.front().length, 2);
    EXPECT_EQ(sent.front().data[1], 0xBB);
    EXPECT_EQ(sent.back().length, 1);
    EXPECT_EQ(sent.back().data[0], 0xCC);
    EXPECT_EQ(p->exchange("< delete 123 >"), std::vector<std::string>{"< error no such job >"});
    EXPECT_EQ(p->exchange("< update 124 0 >"), std::vector<std::string>{"< error no such job >"});
    EXPECT_EQ(p->exchange("< add 0 999 123 0 >"), std::vector<std::string>{"< error interval below 1 ms >"});

    // Subscriptions: every frame of 321; of 456 only when the masked
    // first byte (or the length) changes.
    EXPECT_TRUE(p->exchange("< subscribe 0 0 321 >< filter 0 0 456 1 F0 >").empty());
    bus.feed(make_frame(0, 0x321, false, {1, 2}, 5, 1));
    bus.feed(make_frame(0, 0x456, false, {0x10, 1}, 5, 2));
    bus.feed(make_frame(0, 0x456, false, {0x1F, 2}, 5, 3));  // masked bits the same
    bus.feed(make_frame(0, 0x456, false, {0x20, 2}, 5, 4));
    bus.feed(make_frame(0, 0x456, false, {0x20}, 5, 5));     // length changed
    bus.feed(make_frame(0, 0x999, false, {1}, 5, 6));        // not subscribed
    bus.feed(make_frame(0, 0x321, false, {}, 5, 7));
    EXPECT_EQ(p->message(), "< frame 321 5.000001 01 02 >");
    EXPECT_EQ(p->message(), "< frame 456 5.000002 10 01 >");
    EXPECT_EQ(p->message(), "< frame 456 5.000004 20 02 >");
    EXPECT_EQ(p->message(), "< frame 456 5.000005 20 >");
    EXPECT_EQ(p->message(), "< frame 321 5.000007 >");
    EXPECT_TRUE(p->exchange("< unsubscribe 321 >").empty());
    EXPECT_EQ(p->exchange("< unsubscribe 321 >"), std::vector<std::string>{"< error no such subscription >"});

    // A throttled subscription: at most one frame a second (long enough
    // that the frames fed below come within it on a loaded machine), the
    // latest of those that came meanwhile.
    EXPECT_TRUE(p->exchange("< subscribe 0 1000000 222 >").empty());
    for (uint8_t i = 1; i <= 5; ++i) bus.feed(make_frame(0, 0x222, false, {i}, 6, i));
    EXPECT_EQ(p->message(), "< frame 222 6.000001 01 >");
    EXPECT_EQ(p->message(), "< frame 222 6.000005 05 >");
    EXPECT_EQ(p->message(1300), "");
}

TEST_F(Socketcand, ControlModeStatistics) {
    auto p = open("can0", "controlmode");
    bus.feed(make_frame(0, 0x100, false, {1, 2, 3}));
    bus.feed(make_frame(0, 0x101, false, {4}));
    p->say("< bcmmode >");
    EXPECT_EQ(p->message(), "< ok >");
    EXPECT_TRUE(p->exchange("< send 123 2 1 2 >").empty());
    p->say("< controlmode >");
    EXPECT_EQ(p->message(), "< ok >");
    p->say("< statistics 100 >");
    EXPECT_EQ(p->message(), "< stat 4 2 2 1 >");
    EXPECT_EQ(p->message(), "< stat 4 2 2 1 >");
    // Reports already on their way when the request arrived may come
    // before its answer; none comes after it.
    for (const std::string& m : p->exchange("< statistics 0 >")) EXPECT_EQ(m, "< stat 4 2 2 1 >");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(p->exchange("").empty());
}

TEST_F(Socketcand, BusErrorStatusIsToldWhenSetAndWhenItChanges) {
    auto p = open("can1");
    const uint32_t set[4] = {0x01, 0x00, 0x80, 0x1FF};
    bus.set_error(1, set);
    EXPECT_EQ(p->message(3000), "< error 010080FF >");
    EXPECT_EQ(p->message(1500), "");  // not again while unchanged
    const uint32_t other[4] = {0, 2, 0, 0};
    bus.set_error(1, other);
    EXPECT_EQ(p->message(3000), "< error 00020000 >");
}

TEST_F(Socketcand, StalledClientLosesItsOwnOldestFramesOnly) {
    server_.reset();
    telkd::SocketcandOptions options;
    options.max_queued_bytes = 1000 * sizeof(CanFrame);
    start(options);
    auto stalled = open("can0", "rawmode", 4096);
    auto reader = open();
    // The reader takes everything while the stalled one reads nothing;
    // feeding never waits on either.
    const int count = 100000;
    std::atomic<int> taken{0};
    std::atomic<bool> reading{true};
    std::thread read_all([&] {
        for (int i = 0; i < count; ++i, ++taken) {
            char id[16];
            std::snprintf(id, sizeof id, "< frame %03X ", i & 0x7FF);
            std::string m = reader->message(10000);
            if (m.compare(0, std::strlen(id), id) != 0) {
                ADD_FAILURE() << "frame " << i << ": " << m;
                break;
            }
        }
        reading = false;
    });
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        bus.feed(make_frame(0, i & 0x7FF, false, {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)}));
        // The reader may lag however a loaded machine schedules it, but
        // never by more than its queue holds; the stalled one falls behind.
        while (i - taken > 500 && reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto fed = std::chrono::steady_clock::now() - begin;
    read_all.join();
    EXPECT_LT(fed, std::chrono::seconds(60));
    // The stalled client now reads: the newest frames, in order, after a gap.
    std::string last, m;
    int frames = 0;
    long previous = -1;
    while (!(m = stalled->message(1000)).empty()) {
        // The data bytes count the frames up, lowest byte first.
        std::string hex = m.substr(m.rfind(' ', m.size() - 3) + 1, 6);
        long n = std::stol(hex.substr(4, 2) + hex.substr(2, 2) + hex.substr(0, 2), nullptr, 16);
        EXPECT_GT(n, previous) << m;
        previous = n;
        last = m;
        ++frames;
    }
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, count);
    // The last frame fed: 99999 = 0x1869F.
    EXPECT_EQ(last, "< frame 69F 1700000000.000042 9F8601 >");
    stalled.reset();
    reader.reset();
    ASSERT_TRUE(bus.wait_attached(0));
    EXPECT_GT(server_->dropped(), 0u);
}

TEST_F(Socketcand, LimitsEndOnlyTheOffendingConnection) {
    server_.reset();
    telkd::SocketcandOptions options;
    options.limits.max_clients = 2;
    options.max_line = 40;
    start(options);
    auto a = open();
    auto b = open();
    Peer refused(bound());
    EXPECT_EQ(refused.message(), "< error too many clients >");
    EXPECT_TRUE(refused.closed());
    // An overlong command ends that connection, after saying why: the
    // client reads the reason and then the end, not a reset (the server
    // reads what it leaves unread before it closes).
    b->say("< send 123 8 " + std::string(200000, '1'));
    EXPECT_EQ(b->message(), "< error command too long >");
    EXPECT_TRUE(b->closed());
    EXPECT_FALSE(b->reset());
    ASSERT_TRUE(bus.wait_attached(1));
    // The other client is served as before, and a new one is let in.
    bus.feed(make_frame(0, 0x10, false, {1}));
    EXPECT_EQ(a->message(), "< frame 010 1700000000.000042 01 >");
    auto c = open();
    EXPECT_TRUE(c->exchange("< send 1 0 >").empty());
}

TEST_F(Socketcand, BeaconGoesToTheAddressAsked) {
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
    server_.reset();
    telkd::SocketcandOptions options;
    options.beacon = true;
    options.beacon_address = "127.0.0.1";
    options.beacon_port = ntohs(a.sin_port);
    options.name = "box<1>";
    start(options);
    pollfd p{udp, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char data[2048];
    ssize_t n = ::recv(udp, data, sizeof data, 0);
    ASSERT_GT(n, 0);
    std::string text(data, n);
    EXPECT_EQ(text, "<CANBeacon name=\"box&lt;1&gt;\" type=\"embedded\" description=\"telkd vehicle-bus controller\">\n"
                    "<URL>can://" + bound() + "</URL>\n<Bus name=\"can0\"/>\n<Bus name=\"can1\"/>\n</CANBeacon>\n");
    ::close(udp);
}


TEST(SocketcandListen, NumericAddressesAndNames) {
    FakeBus bus;
    struct Case {
        const char* address;
        int port;
        const char* bound;  // its start; nullptr: refused
    } cases[] = {
        {"localhost", 0, "127.0.0.1:"},
        {"127.0.0.1", 0, "127.0.0.1:"},
        {"::1", 0, "[::1]:"},
        {"127.0.0.300", 0, nullptr},
        {"127.0.0.1", 70000, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        telkd::SocketcandOptions options;
        options.address = c.address;
        options.port = c.port;
        telkd::SocketcandServer server(bus, options);
        std::string error;
        bool started = server.start(error);
        if (!c.bound) {
            EXPECT_FALSE(started);
            EXPECT_NE(error.find(c.address), std::string::npos) << error;
            continue;
        }
        if (!started && std::string(c.address) == "::1") continue;  // no IPv6 here
        ASSERT_TRUE(started) << error;
        EXPECT_EQ(server.bound().compare(0, std::strlen(c.bound), c.bound), 0) << server.bound();
    }
}

}  // namespace
