// SPDX-License-Identifier: MIT
// The daemons' shared pieces: configuration mistakes located by line, the
// local socket's refusals, mode and peer credentials, who gets a
// connection, and a listener short of descriptors.
#include "config.h"
#include "connect_as.h"
#include "connections.h"
#include "local_socket.h"
#include "tcp_peer.h"

#include <poll.h>
#include <sys/resource.h>
#include <thread>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Drives the svc helpers against real kernel objects, namely socket files in a temporary folder,
// loopback connections and the process's own descriptor limit, and checks both results and error
// texts. read_settings takes a text through parsing, key reading and finish in one call, so the
// configuration tests are little more than texts and outcomes. The local socket tests get a fresh
// folder each from their fixture, while the listener and TCP tests share listen_loopback. Some
// expectations depend on whether the tests run as root.
struct Settings {
    std::string device = "/dev/ttyUSB0";
    int port = 29536;
    double limit = 1.5;
    bool flag = false;
    std::string inner;
};

// Returns before s is touched when the text does not parse. Otherwise each key is bound to a
// field, numbers with their range, and the outcome of all the reads comes from finish() alone, so
// its result must not be dropped.
bool read_settings(const std::string& text, Settings& s, std::string& error) {
    svc::TomlFile file;
    if (!file.load_text(text, "test.toml", error)) return false;
    svc::TableReader r(file.root(), file.name());
    r.text("device", s.device).integer("port", s.port, 1, 65535).number("limit", s.limit, 0, 10).boolean("flag", s.flag);
    r.table("section", [&](svc::TableReader& t) { t.text("inner", s.inner); });
    return r.finish(error);
}

TEST(ServiceConfig, ReadsValuesAndKeepsDefaultsOfAbsentKeys) {
    Settings s;
    std::string error;
    // limit is written as the integer 3 and must still fill a double; device is absent and must
    // keep its default.
    ASSERT_TRUE(read_settings("port = 2000\nlimit = 3\n[section]\ninner = \"x\"\n", s, error)) << error;
    EXPECT_EQ(s.port, 2000);
    EXPECT_DOUBLE_EQ(s.limit, 3.0);
    EXPECT_EQ(s.device, "/dev/ttyUSB0");
    EXPECT_EQ(s.inner, "x");
}

TEST(ServiceConfig, MistakesNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"port = 1\n\nport = 2\n", "test.toml:3:"},
        {"port = 1\nbogus = 2\n", "test.toml:2: unknown key bogus"},
        {"\nport = 70000\n", "test.toml:2: port must be from 1 to 65535"},
        {"device = 5\n", "test.toml:1: device must be a string"},
        {"\n\nlimit = 11.0\n", "test.toml:3: limit must be from 0 to 10"},
        {"flag = \"yes\"\n", "test.toml:1: flag must be true or false"},
        {"[section]\n\nother = 1\n", "test.toml:3: unknown key section.other"},
        {"section = 4\n", "test.toml:1: section must be a table"},
    };
    for (const Case& c : cases) {
        Settings s;
        std::string error;
        EXPECT_FALSE(read_settings(c.text, s, error)) << c.text;
        // rfind from position 0 can match at the start only, so each expected text is a prefix of
        // the message. The first case can thus fix the line, 3, and leave the wording open. Blank
        // lines count too.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
    }
}

class LocalSocket : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/service-socket-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The sub folder is not made here: one test leaves that to listen_local, the other makes
        // it itself.
        path_ = dir_ + "/sub/daemon.sock";
    }
    // rmdir removes empty folders only, so the order is socket, sub, then the folder around it.
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir((dir_ + "/sub").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_, path_;
};

TEST_F(LocalSocket, OpenToOwnerAndGroupAndTellsWhoConnects) {
    std::string group = getgid() == 0 ? "root" : "";
    svc::ListenResult l = svc::listen_local(path_, group);
    ASSERT_GE(l.fd, 0) << l.error;
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Without a group the socket is the owner's alone, 0600, and a warning must come with it; with
    // a group it is 0660 and there is no warning.
    EXPECT_EQ(st.st_mode & 0777, group.empty() ? 0600u : 0660u);
    EXPECT_EQ(group.empty(), !l.warning.empty());

    int client = connect_to(path_);
    ASSERT_GE(client, 0);
    int served = -1;
    // Up to 100 tries 10 ms apart, about a second, so a connection not yet there at the first
    // accept is no failure.
    for (int i = 0; i < 100 && served < 0; ++i) {
        served = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (served < 0) usleep(10000);
    }
    ASSERT_GE(served, 0);
    svc::Peer peer;
    ASSERT_TRUE(svc::peer_of(served, peer));
    // Client and server ends are both in this process, so the credentials must be the test's own.
    EXPECT_EQ(peer.uid, getuid());
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_EQ(svc::peer_allowed(peer, {}), getuid() == 0);
    EXPECT_TRUE(svc::peer_allowed(peer, {getgid()}) || getuid() == 0);
    // With no matching group the made-up peer is refused, and the gid -1 in the list must not let
    // it in. The next line gives it 4243 as a further group, which is enough.
    EXPECT_FALSE(svc::peer_allowed(svc::Peer{1, 4242, 4242, {}}, {static_cast<gid_t>(-1), 4243}));
    EXPECT_TRUE(svc::peer_allowed(svc::Peer{1, 4242, 4242, {4243}}, {4243}));

    // A second daemon on the same path is refused while the first serves.
    svc::ListenResult second = svc::listen_local(path_, group);
    EXPECT_LT(second.fd, 0);
    EXPECT_NE(second.error.find("another daemon"), std::string::npos);
    ::close(client);
    ::close(served);
    ::close(l.fd);

    // Once it has gone, its leftover socket is replaced.
    svc::ListenResult third = svc::listen_local(path_, group);
    // Closing a listening socket leaves its file behind, and a plain bind to that path would fail
    // with the address in use.
    EXPECT_GE(third.fd, 0) << third.error;
    ::close(third.fd);
}

TEST_F(LocalSocket, NeverReplacesAFileItDidNotMake) {
    ::mkdir((dir_ + "/sub").c_str(), 0755);
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before listen_local meets it.
    std::ofstream(path_) << "precious";
    svc::ListenResult l = svc::listen_local(path_, "");
    EXPECT_LT(l.fd, 0);
    EXPECT_NE(l.error.find("not a socket"), std::string::npos);
    std::ifstream in(path_);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
}

// One user cannot take every place, the last place is the administrators',
// and a released place can be taken again.
TEST(Admission, PerUserLimitAndPlacesKeptForTheAdministrators) {
    svc::Admission a;
    a.set({8, 2, 60});  // one place (an eighth) kept
    struct Step {
        const char* user;
        bool privileged;
        bool release;  // gives a place of `user` back instead
        bool admitted;
    };
    // With 8 places, users 1 to 4 take 2 + 2 + 2 + 1 = 7, so uid 5 is refused and uid 0 gets the
    // eighth. When uid 1 gives one back, 7 are still taken and uid 5 must wait; when uid 0 leaves
    // too, 6 are taken and uid 5 gets in.
    const Step steps[] = {
        {"uid 1", false, false, true},  {"uid 1", false, false, true},  {"uid 1", false, false, false},
        {"uid 2", false, false, true},  {"uid 2", false, false, true},  {"uid 3", false, false, true},
        {"uid 3", false, false, true},  {"uid 4", false, false, true},  {"uid 5", false, false, false},
        {"uid 0", true, false, true},   {"uid 0", true, false, false},  {"uid 1", false, true, false},
        {"uid 5", false, false, false}, {"uid 0", true, true, false},   {"uid 5", false, false, true},
    };
    int i = 0;
    for (const Step& s : steps) {
        if (s.release) {
            a.release(s.user);
        } else {
            const std::string why = a.admit(s.user, s.privileged);
            EXPECT_EQ(why.empty(), s.admitted) << "step " << i << " " << s.user << ": " << why;
        }
        ++i;
    }
    EXPECT_EQ(a.count(), 7u);
    // An eighth rounded down: a single place is not kept back, or ordinary users could never
    // connect.
    EXPECT_EQ(svc::reserved_places(1), 0u);
    EXPECT_EQ(svc::reserved_places(64), 8u);
}

// A non-blocking TCP listener on a free loopback port; where: "127.0.0.1:PORT".
int listen_loopback(std::string& where) {
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    // sin_port stays 0, so the kernel picks a free port; getsockname then writes it into the same
    // structure.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0) {
        ::close(l);
        return -1;
    }
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return l;
}

// Out of descriptors, a waiting connection keeps the listener readable: the
// listener leaves the poll for a while instead of spinning, and takes the
// connection once descriptors are free again.
TEST(Listener, PausesWhileOutOfDescriptors) {
    std::string where;
    const int l = listen_loopback(where);
    ASSERT_GE(l, 0);
    const int client = connect_to(where);
    ASSERT_GE(client, 0);
    svc::Listener listener("test");
    listener.set_fd(l);

    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    // The limit is one above the highest number allowed: if client is 7, it becomes 8 and
    // descriptors 0 to 7 remain usable. Gaps below client are filled by the dup loop, so the next
    // accept has none left.
    low.rlim_cur = rlim_t(client + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;)
        fillers.push_back(fd);
    EXPECT_EQ(svc::capped_clients(32, 1, "test"), 1u);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(listener.accept(nullptr, nullptr, true), -1);
    // poll() skips negative descriptors, so -1 takes the listener out of the poll.
    EXPECT_EQ(listener.poll_fd(now), -1);
    EXPECT_GT(listener.resumes(now), now);
    // now was read before the failing accept, so a pause counted from the accept may end slightly
    // later; the extra second allows for that.
    EXPECT_LE(listener.resumes(now), now + svc::kAcceptPause + std::chrono::seconds(1));
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    // Descriptors are free again, but the listener stays out until its pause has run out.
    while (listener.poll_fd(std::chrono::steady_clock::now()) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pollfd p{l, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    const int served = listener.accept(nullptr, nullptr, true);
    EXPECT_GE(served, 0);
    EXPECT_EQ(listener.resumes(std::chrono::steady_clock::now()), svc::SteadyTime::max());
    ::close(served);
    ::close(client);
    ::close(l);
}

// A loopback TCP peer is the user that owns its socket.
TEST(TcpPeer, LocalPeerIsItsUid) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    std::string where;
    const int l = listen_loopback(where);
    ASSERT_GE(l, 0);
    std::vector<int> theirs = connect_as(65534, 65534, where, 1);
    ASSERT_EQ(theirs.size(), 1u);
    const int mine = connect_to(where);
    // Connections are accepted in the order they were made: first the one of uid 65534, then the
    // test's own as root.
    for (const char* expected : {"uid 65534", "uid 0"}) {
        sockaddr_storage from{};
        socklen_t flen = sizeof from;
        // The listener does not block, so accept4 without this wait could fail before the
        // connection is ready.
        pollfd p{l, POLLIN, 0};
        ::poll(&p, 1, 5000);
        const int fd = ::accept4(l, reinterpret_cast<sockaddr*>(&from), &flen, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        const svc::TcpPeer peer = svc::tcp_peer(fd, from);
        EXPECT_TRUE(peer.local);
        EXPECT_EQ(peer.user, expected);
        ::close(fd);
    }
    ::close(theirs[0]);
    ::close(mine);
    ::close(l);
}

}  // namespace
