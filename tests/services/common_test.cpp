// SPDX-License-Identifier: MIT
// The daemons' shared pieces: configuration mistakes located by line, and
// the local socket's refusals, mode and peer credentials.
#include "config.h"
#include "local_socket.h"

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

struct Settings {
    std::string device = "/dev/ttyUSB0";
    int port = 29536;
    double limit = 1.5;
    bool flag = false;
    std::string inner;
};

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
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
    }
}

class LocalSocket : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/service-socket-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/sub/daemon.sock";
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir((dir_ + "/sub").c_str());
        ::rmdir(dir_.c_str());
    }
    static int connect_to(const std::string& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::string dir_, path_;
};

TEST_F(LocalSocket, OpenToOwnerAndGroupAndTellsWhoConnects) {
    std::string group = getgid() == 0 ? "root" : "";
    svc::ListenResult l = svc::listen_local(path_, group);
    ASSERT_GE(l.fd, 0) << l.error;
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, group.empty() ? 0600u : 0660u);
    EXPECT_EQ(group.empty(), !l.warning.empty());

    int client = connect_to(path_);
    ASSERT_GE(client, 0);
    int served = -1;
    for (int i = 0; i < 100 && served < 0; ++i) {
        served = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (served < 0) usleep(10000);
    }
    ASSERT_GE(served, 0);
    svc::Peer peer;
    ASSERT_TRUE(svc::peer_of(served, peer));
    EXPECT_EQ(peer.uid, getuid());
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_EQ(svc::peer_allowed(peer, {}), getuid() == 0);
    EXPECT_TRUE(svc::peer_allowed(peer, {getgid()}) || getuid() == 0);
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
    EXPECT_GE(third.fd, 0) << third.error;
    ::close(third.fd);
}

TEST_F(LocalSocket, NeverReplacesAFileItDidNotMake) {
    ::mkdir((dir_ + "/sub").c_str(), 0755);
    std::ofstream(path_) << "precious";
    svc::ListenResult l = svc::listen_local(path_, "");
    EXPECT_LT(l.fd, 0);
    EXPECT_NE(l.error.find("not a socket"), std::string::npos);
    std::ifstream in(path_);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
}

}  // namespace
