// SPDX-License-Identifier: MIT
// The line machinery the simulators share, through the simulated vehicle-bus
// controller and telk-sim: the link path, the bounded history, unplugging
// after the line thread has ended, reboots, a reconnecting host, and
// reaching a fixed device path through a private mount namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "fixed_path.h"
#include "host_line.h"
#include "line.h"
#include "pty.h"

namespace {

using Bytes = telksim::Bytes;

std::string temp_path(const char* what) { return "/tmp/simline-test-" + std::string(what) + "-" + std::to_string(::getpid()); }

TEST(LinkPath, AnExistingFileIsRefusedAndLeftAlone) {
    std::string file = temp_path("file");
    { std::ofstream(file) << "user data\n"; }
    {
        telksim::Controller sim(file);
        EXPECT_NE(sim.start(), 0);
        EXPECT_NE(sim.error().find("not a symbolic link"), std::string::npos) << sim.error();
    }
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "user data");
    ::unlink(file.c_str());
}

TEST(History, KeepsOnlyTheLatestFramesAndStillFindsNewOnes) {
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    HostLine host(sim.path());
    const size_t total = telksim::kHostHistoryFrames + 2000;
    for (size_t i = 0; i < total; ++i)
        host.send({0x77, uint8_t(i >> 8), uint8_t(i)});  // a type nobody answers
    host.send({0xF1});
    ASSERT_TRUE(sim.wait_host_frame(0xF1, nullptr, 5000));
    auto frames = sim.host_frames();
    EXPECT_EQ(frames.size(), telksim::kHostHistoryFrames);
    EXPECT_EQ(frames.back().payload, Bytes{0xF1});
    EXPECT_LE(sim.host_bytes().size(), telksim::kHostHistoryBytes);
    // The newest unknown frame is still handed out, the trimmed ones are not.
    Bytes p;
    ASSERT_TRUE(sim.wait_host_frame(0x77, &p, 1000));
    EXPECT_EQ(p, (Bytes{0x77, uint8_t((total - telksim::kHostHistoryFrames + 1) >> 8),
                        uint8_t(total - telksim::kHostHistoryFrames + 1)}));
}

TEST(Plugging, UnplugAndReplugReturnAfterTheLineThreadHasEnded) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checks of the ending thread need descriptors
    // of their own, and report a false error while the limit is 1.
    GTEST_SKIP() << "needs a descriptor limit of 1, which the sanitizers' own checks cannot live with";
#endif
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    {
        HostLine host(sim.path());  // the line thread is up and serving
        host.send({0xF1});
        Bytes reply;
        ASSERT_TRUE(host.next(&reply, 2000));
    }
    // poll() refuses more descriptors than the limit allows: the line
    // thread's next wait fails and the thread ends.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit one = old;
    one.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

    auto done = std::make_shared<std::promise<int>>();
    std::thread([&sim, done] {
        sim.unplug();
        done->set_value(sim.replug());
    }).detach();
    auto result = done->get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

TEST(Reboot, ForgetsTheSessionAndAnswersOnlyAfterAStartMessage) {
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    HostLine host(sim.path());
    ASSERT_TRUE(host.connect(sim));
    host.send({0xF2, 0x03, 0x03, 0x01});  // J1939 on both channels
    host.send({0xF1});
    Bytes reply;
    ASSERT_TRUE(host.next(&reply, 2000));
    EXPECT_EQ(sim.line_rate(), 921600u);

    sim.reboot();
    EXPECT_FALSE(sim.started());
    EXPECT_EQ(sim.line_rate(), 460800u);
    EXPECT_EQ(sim.mode_bytes(), (std::array<uint8_t, 3>{0x01, 0x01, 0x00}));
    host.send({0xF1});
    sim.send_j1939(0, 0xF004, 0xFF, 0x00, 3, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(host.collect(300).empty());  // no reply, no traffic
    EXPECT_EQ(sim.reset_count(), 0);

    host.send({0xF0, 0x00});
    host.send({0xF1});
    ASSERT_TRUE(host.next(&reply, 2000));
    EXPECT_EQ(reply, (Bytes{0xF8, 2, 7}));
}

// A host that opens the line while bytes meant for an earlier one still sit
// in it, and reads part of them before the controller sees its line-rate
// switch: its decoder holds part of a stale frame when the controller drops
// the rest. The reply to its first request must still come through.
TEST(Reconnect, AHostThatReadPartOfAStaleFrameGetsItsFirstReply) {
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    {
        HostLine first(sim.path());
        ASSERT_TRUE(first.connect(sim));
        std::vector<Bytes> traffic(20, Bytes{0x15, 0x00, 0x00, 0x00, 0x01, 0x23, 0x11, 0x22, 0x33});
        sim.send_payloads(traffic);  // 13 bytes a frame, nobody reads them
        // Wait until all of them sit in the line, however late the
        // controller's thread gets to write them.
        int probe = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        int queued = 0;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             ::ioctl(probe, FIONREAD, &queued) == 0 && queued < 13 * 20 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(probe);
        ASSERT_GE(queued, 13 * 20);
    }
    sim.clear_host_frames();
    int fd = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    wire::FrameDecoder decoder;
    uint8_t buf[256];
    ASSERT_EQ(::read(fd, buf, 13 * 5 + 6), 13 * 5 + 6);  // five frames and the head of one
    for (int i = 0; i < 13 * 5 + 6; ++i)
        decoder.feed(buf[i]);
    for (Bytes p : {Bytes{0x53, 0x08, 0x00}, Bytes{0xF0, 0x00}, Bytes{0xF9}}) {
        uint8_t frame[32];
        int n = wire::encode_frame(frame, p.data(), int(p.size()));
        ASSERT_EQ(::write(fd, frame, size_t(n)), n);
        // The controller takes the switch before the host reads on.
        if (p[0] == 0x53) {
            ASSERT_TRUE(sim.wait_host_frame(0x53, nullptr, 2000));
        }
    }
    bool replied = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!replied && std::chrono::steady_clock::now() < deadline) {
        pollfd f{fd, POLLIN, 0};
        if (::poll(&f, 1, 100) <= 0)
            continue;
        ssize_t got = ::read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < got && !replied; ++i)
            replied = decoder.feed(buf[i]) > 0 && decoder.payload()[0] == 0xF2;
    }
    ::close(fd);
    EXPECT_TRUE(replied);
}

// A line protocol on the shared line, as the system controller's simulator
// uses it: commands end in CR, replies in LF; a reply cut short by the line
// faults still ends in LF.
struct EchoLines : simline::Protocol {
    explicit EchoLines(simline::Line*& line) : line(line) {}
    void received(const uint8_t* p, size_t n, simline::Clock::time_point) override {
        std::string command;
        for (size_t i = 0; i < n; ++i)
            if (split.feed(p[i], &command)) {
                std::string reply = "OK " + command + "\n";
                line->send(Bytes(reply.begin(), reply.end()));
            }
    }
    simline::Line*& line;
    simline::LineSplitter split{'\r'};
};

TEST(LineProtocol, CommandsSplitAtCrAndCutRepliesKeepTheirEnd) {
    simline::Line* line_ptr = nullptr;
    EchoLines echo(line_ptr);
    simline::LineSettings settings;
    settings.line_end = '\n';
    simline::Line line(echo, settings);
    line_ptr = &line;
    ASSERT_EQ(line.start(), 0);
    HostLine host(line.path());
    const uint8_t commands[] = "MCVG\rRTCG\r";
    host.write_all(commands, sizeof commands - 1);
    Bytes got = host.read_raw(300);
    EXPECT_EQ(std::string(got.begin(), got.end()), "OK MCVG\nOK RTCG\n");

    simline::Faults cut;
    cut.cut_fraction = 1.0;
    line.set_faults(cut);
    host.write_all(commands, 5);
    got = host.read_raw(300);
    ASSERT_FALSE(got.empty());
    EXPECT_LT(got.size(), 8u);
    EXPECT_EQ(got.back(), '\n');
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string("OK MCVG\n").substr(0, got.size() - 1) + "\n");
    line.stop();
}

// --- a fixed device path -----------------------------------------------------

struct NullProtocol : simline::Protocol {
    void received(const uint8_t*, size_t, simline::Clock::time_point) override {}
};

dev_t rdev_of(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? st.st_rdev : dev_t(-1);
}

// Whether the file has a name at the top of /tmp other than `shown_at`, the
// path it is bound over.
bool in_tmp(const struct stat& file, const std::string& shown_at) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        struct stat st;
        if (entry.path() != shown_at && ::lstat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino)
            return true;
    }
    return false;
}

TEST(FixedPath, BindsOnlyInAPrivateNamespaceAndVerifies) {
    simline::Pty pty;
    ASSERT_EQ(pty.open(115200), 0);
    std::string target = temp_path("target");
    { std::ofstream(target) << "x"; }
    const char* reason = nullptr;
    EXPECT_EQ(simline::bind_over(target.c_str(), pty.slave_path().c_str(), &reason), -1);
    EXPECT_NE(std::string(reason).find("private mount namespace"), std::string::npos);

    struct stat original;
    ASSERT_EQ(::stat(target.c_str(), &original), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int rc = simline::enter_private_mount_namespace() != 0                                         ? 10
                 : simline::bind_over(target.c_str(), pty.slave_path().c_str()) != 0                   ? 11
                 : rdev_of(target.c_str()) != rdev_of(pty.slave_path().c_str())                        ? 12
                 : simline::bind_over("/nonexistent/simline", pty.slave_path().c_str()) != -1          ? 13
                                                                                                       : 0;
        {
            // A line with a fixed path binds each new pseudo-terminal over it.
            NullProtocol none;
            simline::LineSettings settings;
            settings.bind_over = target;
            simline::Line line(none, settings);
            if (rc == 0 && (line.open() != 0 || rdev_of(target.c_str()) != rdev_of(line.device().c_str())))
                rc = 14;
            line.unplug();
            struct stat covered;
            if (rc == 0 && (::stat(target.c_str(), &covered) != 0 || !S_ISREG(covered.st_mode) ||
                            covered.st_ino == original.st_ino))
                rc = 16;  // neither the closed terminal nor the file below
            if (rc == 0 && in_tmp(covered, target))
                rc = 17;  // the cover has a name in /tmp, left behind when the process ends
            if (rc == 0 && (line.replug() != 0 || rdev_of(target.c_str()) != rdev_of(line.device().c_str())))
                rc = 15;
        }
        ::_exit(rc);
    }
    int w = 0;
    ASSERT_EQ(::waitpid(child, &w, 0), child);
    EXPECT_TRUE(WIFEXITED(w));
    EXPECT_EQ(WEXITSTATUS(w), 0);
    EXPECT_NE(rdev_of(target.c_str()), rdev_of(pty.slave_path().c_str()));  // untouched outside
    ::unlink(target.c_str());
}

// telk-sim --at /dev/ttyS0 --run: the command talks to the simulated
// controller at the fixed path, as root and as an ordinary user; outside,
// the path stays the machine's own.
TEST(FixedPath, RunCommandFindsTheDeviceAtTheFixedPath) {
    const char* fixed = "/dev/ttyS0";
    struct stat before;
    if (::stat(fixed, &before) != 0)
        GTEST_SKIP() << fixed << " does not exist here";
    // A version query written to the fixed path; telk-sim --print shows it.
    const std::string script = "printf \"\\300\\000\\002\\361\\015\" > \"$0\"; sleep 1";
    const std::string sim = std::string(TELK_BIN_DIR) + "/telk-sim";
    struct Case {
        const char* name;
        std::vector<std::string> prefix;
    };
    std::vector<Case> cases = {{"as this user", {}}};
    if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0)
        cases.push_back({"as an ordinary user", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.prefix;
        for (std::string a : {sim, std::string("--print"), std::string("--at"), std::string(fixed),
                              std::string("--run"), std::string("sh"), std::string("-c"), script, std::string("{}")})
            args.push_back(a);
        std::string command;
        for (const std::string& a : args)
            command += "'" + a + "' ";  // none of them holds a quote
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        char line[256];
        std::vector<std::string> lines;
        while (std::fgets(line, sizeof line, out))
            lines.push_back(line);
        int status = ::pclose(out);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "F1\n");  // the query reached the simulator
        struct stat after;
        ASSERT_EQ(::stat(fixed, &after), 0);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // A fixed path that cannot be bound: the command is not run.
    FILE* out = ::popen((sim + " --at /nonexistent/ttyS9 --run true 2>&1").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out))
        text += buf;
    EXPECT_EQ(WEXITSTATUS(::pclose(out)), 127);
    EXPECT_NE(text.find("not started"), std::string::npos) << text;
}

}  // namespace
