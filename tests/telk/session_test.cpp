// SPDX-License-Identifier: MIT
// Session operations and the link against the simulated controller.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "sim_session.h"
#include "telk.h"
#include "telk_sim.h"

namespace {

using Bytes = telksim::Bytes;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A path unique to this process and call, for controllers that keep a
// symbolic link to their current pseudo-terminal.
std::string unique_link_path() {
    static std::atomic<int> counter{0};
    return "/tmp/telk-session-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A controller of its own, for tests that set it up before the session opens.
class TelkSessionSetup : public ::testing::Test {
protected:
    void TearDown() override {
        if (telk_api_mode == 0)
            telk_deinit();
        sim.stop();
    }
    int open() {
        path = sim.path();
        return telk_init(&path[0]);
    }
    telksim::Controller sim;
    std::string path;
};

TEST_F(TelkSessionSetup, OpeningSequenceInOrder) {
    ASSERT_EQ(sim.start(), 0);
    ASSERT_EQ(open(), TELK_OK);
    Bytes expected = {0xC0, 0x00, 0x04, 0x53, 0x08, 0x00, 0xA1,   // line-rate switch
                      0xC0, 0x00, 0x03, 0xF0, 0x00, 0x0D,         // start message
                      0xC0, 0x00, 0x02, 0xF9, 0x05};              // mode query
    Bytes seen = sim.host_bytes();
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(Bytes(seen.begin(), seen.begin() + expected.size()), expected);
    EXPECT_EQ(sim.line_rate(), 921600u);
    EXPECT_TRUE(sim.started());
}

TEST_F(TelkSessionSetup, TrafficSentBeforeTheHostConnectedIsNotDelivered) {
    // On a real line, bytes sent while the host's port is closed are lost;
    // the controller must not hand them to the next session.
    ASSERT_EQ(sim.start(), 0);
    for (int i = 0; i < 10; ++i)
        sim.bus_frame({0, 0x123, false, false, {uint8_t(i)}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(open(), TELK_OK);
    sim.send_payload({0x15, 0x00, 0x00, 0x00, 0x04, 0x56, 0x77});
    telk_can_message_t m;
    for (int i = 0; i < 200 && telk_can_read(&m) == TELK_ERR_QUEUE_EMPTY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m.id, 0x456u);
    EXPECT_EQ(telk_can_read(&m), TELK_ERR_QUEUE_EMPTY);
}

TEST_F(TelkSessionSetup, ModeHandshakeSetsBitZero) {
    struct Case {
        uint8_t can0, can1, j1708;
        Bytes write;  // empty: no mode write expected
    } cases[] = {
        {0x02, 0x05, 0x00, {0xF2, 0x03, 0x05, 0x00}},
        {0x01, 0x00, 0x01, {0xF2, 0x01, 0x01, 0x01}},
        {0x03, 0x05, 0x01, {}},
    };
    ASSERT_EQ(sim.start(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.can0) << " " << int(c.can1) << " " << int(c.j1708));
        sim.set_mode_bytes(c.can0, c.can1, c.j1708);
        sim.clear_host_frames();
        ASSERT_EQ(open(), TELK_OK);
        Bytes write;
        bool seen = sim.wait_host_frame(0xF2, &write, c.write.empty() ? 200 : 5000);
        EXPECT_EQ(seen, !c.write.empty());
        if (seen) {
            EXPECT_EQ(write, c.write);
        }
        ASSERT_EQ(telk_deinit(), TELK_OK);
    }
}

TEST_F(TelkSessionSetup, SilentControllerLeavesNoSession) {
    ASSERT_EQ(sim.start(), 0);
    sim.set_silent(true);
    auto t0 = Clock::now();
    EXPECT_EQ(open(), TELK_ERR_TIMEOUT);
    double took = seconds_since(t0);
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(telk_api_mode, -1);
    EXPECT_EQ(telk, nullptr);
    // The link is gone: nothing more is written once the session failed.
    // What it wrote before (the line reopened after the silent request)
    // may still be on its way to the controller on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim.clear_host_frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sim.host_bytes().empty());

    sim.set_silent(false);
    EXPECT_EQ(open(), TELK_OK);
}

TEST_F(TelkSessionSetup, InitArguments) {
    ASSERT_EQ(sim.start(), 0);
    std::string missing = "/nonexistent/telk-device";
    std::string longest(255, 'x');
    longest.replace(0, 13, "/nonexistent/");
    std::string too_long = longest + "y";
    struct Case {
        const char* what;
        char* path;
        int expected;
    } cases[] = {
        {"null", nullptr, TELK_ERR_INVALID_PARAMETER},
        {"cannot be opened", &missing[0], TELK_ERR_PORT_OPEN},
        {"255 characters", &longest[0], TELK_ERR_PORT_OPEN},
        {"256 characters", &too_long[0], TELK_ERR_OUT_OF_RANGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(telk_init(c.path), c.expected) << c.what;
        EXPECT_EQ(telk_api_mode, -1) << c.what;
        EXPECT_EQ(telk, nullptr) << c.what;
    }
    // After each refusal a good path opens a session.
    ASSERT_EQ(open(), TELK_OK);
    EXPECT_EQ(telk_init(&path[0]), TELK_ERR_ALREADY_INITIALIZED);
    telk_mode a = TELK_MODE_CAN, b = TELK_MODE_CAN, j = TELK_MODE_J1708;
    EXPECT_EQ(telk_get_mode(&a, &b, &j), TELK_OK) << "first session intact";
}

// Descriptors of this process, with their close-on-exec flag.
std::map<int, bool> open_descriptors() {
    std::map<int, bool> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            int fd = atoi(e->d_name);
            if (e->d_name[0] == '.' || fd == dirfd(d))
                continue;
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0)
                fds[fd] = (flags & FD_CLOEXEC) != 0;
        }
        closedir(d);
    }
    return fds;
}

// Whatever the library opens (the device, its wake-up pipe) is closed on
// exec, so a program the application starts inherits none of it.
TEST_F(TelkSessionSetup, NoDescriptorOfTheSessionPassesToAnotherProgram) {
    ASSERT_EQ(sim.start(), 0);
    const std::map<int, bool> before = open_descriptors();
    ASSERT_EQ(open(), TELK_OK);
    int opened = 0;
    for (const auto& [fd, cloexec] : open_descriptors()) {
        if (before.count(fd))
            continue;
        ++opened;
        EXPECT_TRUE(cloexec) << "descriptor " << fd;
    }
    EXPECT_GE(opened, 1);
}

class TelkSession : public SimSession {};

TEST_F(TelkSession, SetModeWritesModeBytes) {
    sim.clear_host_frames();
    ASSERT_EQ(telk_set_mode(TELK_MODE_J1939, TELK_MODE_CAN, TELK_MODE_J1708), TELK_OK);
    Bytes write;
    ASSERT_TRUE(sim.wait_host_frame(0xF2, &write, 5000));
    EXPECT_EQ(write, (Bytes{0xF2, 0x03, 0x01, 0x00}));
    ASSERT_EQ(telk_set_mode(TELK_MODE_OBD2, TELK_MODE_J1939, TELK_MODE_J1587), TELK_OK);
    ASSERT_TRUE(sim.wait_host_frame(0xF2, &write, 5000));
    EXPECT_EQ(write, (Bytes{0xF2, 0x05, 0x03, 0x01}));

    struct { telk_mode can0, can1, j1708; } bad[] = {
        {TELK_MODE_J1708, TELK_MODE_CAN, TELK_MODE_J1708},
        {TELK_MODE_CAN, TELK_MODE_J1587, TELK_MODE_J1708},
        {TELK_MODE_CAN, TELK_MODE_CAN, TELK_MODE_OBD2},
        {TELK_MODE_CAN, TELK_MODE_CAN, telk_mode(5)},
    };
    for (const auto& m : bad)
        EXPECT_EQ(telk_set_mode(m.can0, m.can1, m.j1708), TELK_ERR_OUT_OF_RANGE)
            << m.can0 << " " << m.can1 << " " << m.j1708;
}

TEST_F(TelkSession, GetModeDecodesModeBytes) {
    const telk_mode keep = telk_mode(7);  // no mode: marks "left untouched"
    struct Case {
        uint8_t can0, can1, j1708;
        int code;
        telk_mode want0, want1, want_j;
    } cases[] = {
        {0x00, 0x03, 0x00, TELK_OK, TELK_MODE_CAN, TELK_MODE_J1939, TELK_MODE_J1708},
        {0x04, 0x05, 0x01, TELK_OK, TELK_MODE_OBD2, TELK_MODE_OBD2, TELK_MODE_J1587},
        // A byte naming no mode is reported, and nothing is written.
        {0x07, 0x01, 0x01, TELK_ERR_UNEXPECTED_REPLY, keep, keep, keep},
        {0x04, 0x05, 0x02, TELK_ERR_UNEXPECTED_REPLY, keep, keep, keep},
    };
    for (const auto& c : cases) {
        sim.set_mode_bytes(c.can0, c.can1, c.j1708);
        telk_mode a = keep, b = keep, j = keep;
        ASSERT_EQ(telk_get_mode(&a, &b, &j), c.code);
        EXPECT_EQ(a, c.want0) << int(c.can0);
        EXPECT_EQ(b, c.want1) << int(c.can1);
        EXPECT_EQ(j, c.want_j) << int(c.j1708);
    }
    telk_mode a, b;
    EXPECT_EQ(telk_get_mode(&a, &b, nullptr), TELK_ERR_INVALID_PARAMETER);
}

TEST_F(TelkSession, FirmwareVersion) {
    sim.set_firmware_version(3, 14);
    char version[16];
    std::memset(version, 'z', sizeof version);
    ASSERT_EQ(telk_firmware_get_version(version), TELK_OK);
    EXPECT_STREQ(version, "3.14");
    EXPECT_EQ(telk_firmware_get_version(nullptr), TELK_ERR_INVALID_PARAMETER);
}

TEST_F(TelkSession, UnsolicitedReplyIsNotTakenForTheNextAnswer) {
    sim.set_firmware_version(2, 9);
    sim.send_payload({0xF8, 0x01, 0x00});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char version[16];
    ASSERT_EQ(telk_firmware_get_version(version), TELK_OK);
    EXPECT_STREQ(version, "2.9");
}

TEST_F(TelkSession, LateReplyAfterTimeOutIsNotTakenForTheNextAnswer) {
    sim.set_firmware_version(1, 2);
    sim.set_reply_delay_ms(1300);
    char version[16];
    auto t0 = Clock::now();
    EXPECT_EQ(telk_firmware_get_version(version), TELK_ERR_TIMEOUT);
    EXPECT_GT(seconds_since(t0), 0.9);
    // Let the late version reply arrive while nobody waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sim.set_reply_delay_ms(0);
    sim.set_mode_bytes(0x03, 0x05, 0x01);
    telk_mode a = TELK_MODE_CAN, b = TELK_MODE_CAN, j = TELK_MODE_J1708;
    ASSERT_EQ(telk_get_mode(&a, &b, &j), TELK_OK);
    EXPECT_EQ(a, TELK_MODE_J1939);
    EXPECT_EQ(b, TELK_MODE_OBD2);
    EXPECT_EQ(j, TELK_MODE_J1587);
}

TEST_F(TelkSession, ConcurrentRequestsAreSerialised) {
    sim.set_firmware_version(4, 2);
    sim.set_mode_bytes(0x03, 0x01, 0x00);
    sim.set_reply_delay_ms(100);
    int rc_version = -1, rc_mode = -1;
    char version[16] = {};
    telk_mode a = TELK_MODE_CAN, b = TELK_MODE_J1939, j = TELK_MODE_J1587;
    auto t0 = Clock::now();
    std::thread t1([&] { rc_version = telk_firmware_get_version(version); });
    std::thread t2([&] { rc_mode = telk_get_mode(&a, &b, &j); });
    t1.join();
    t2.join();
    EXPECT_GE(seconds_since(t0), 0.19) << "the second request waits for the first reply";
    EXPECT_EQ(rc_version, TELK_OK);
    EXPECT_EQ(rc_mode, TELK_OK);
    EXPECT_STREQ(version, "4.2");
    EXPECT_EQ(a, TELK_MODE_J1939);
    EXPECT_EQ(b, TELK_MODE_CAN);
    EXPECT_EQ(j, TELK_MODE_J1708);
}

TEST_F(TelkSession, FramesQueuedBeforeDeinitAreStillWritten) {
    // A reply-less request has only been queued when it returns; closing the
    // session at once must not lose it.
    sim.clear_host_frames();
    telk_can_message_t m = {};
    m.length = 2;
    m.id = 0x321;
    m.data[0] = 0xAB;
    m.data[1] = 0xCD;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(telk_can_write(&m), TELK_OK);
    ASSERT_EQ(telk_deinit(), TELK_OK);
    Bytes frame;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(sim.wait_host_frame(0x14, &frame, 2000)) << "frame " << i;
        EXPECT_EQ(frame, (Bytes{0x14, 0x00, 0x00, 0x00, 0x03, 0x21, 0xAB, 0xCD}));
    }
}

TEST_F(TelkSession, FirmwareResetRestartsTheLink) {
    sim.clear_host_frames();
    auto t0 = Clock::now();
    ASSERT_EQ(telk_firmware_reset(), TELK_OK);
    EXPECT_GT(seconds_since(t0), 1.5);
    EXPECT_EQ(sim.reset_count(), 1);
    Bytes reset;
    ASSERT_TRUE(sim.wait_host_frame(0x11, &reset, 0));
    EXPECT_EQ(reset, (Bytes{0x11, 0x52, 0x53, 0x54}));
    sim.set_firmware_version(5, 1);
    char version[16];
    ASSERT_EQ(telk_firmware_get_version(version), TELK_OK);
    EXPECT_STREQ(version, "5.1");
    EXPECT_TRUE(sim.started()) << "the opening sequence ran again";
    EXPECT_EQ(sim.line_rate(), 921600u);
}

TEST_F(TelkSession, ConcurrentResetsAreOneAtATime) {
    int rc[2] = {-1, -1};
    std::thread a([&] { rc[0] = telk_firmware_reset(); });
    std::thread b([&] { rc[1] = telk_firmware_reset(); });
    a.join();
    b.join();
    // The first holds the command lock through the restart, longer than the
    // second may wait for it.
    EXPECT_EQ(std::min(rc[0], rc[1]), TELK_OK);
    EXPECT_EQ(std::max(rc[0], rc[1]), TELK_ERR_BUSY);
    EXPECT_EQ(sim.reset_count(), 1);
    sim.set_firmware_version(5, 2);
    char version[16];
    ASSERT_EQ(telk_firmware_get_version(version), TELK_OK);
    EXPECT_STREQ(version, "5.2");
}

// A controller that stops answering while the line stays up (it rebooted
// and waits for a host) gets the opening sequence again, even from a
// session that asks nothing itself: the quiet line is asked the mode query.
// Once the controller answers again, so does the session.
TEST_F(TelkSession, SilentControllerGetsTheOpeningSequenceAgain) {
    sim.set_silent(true);
    sim.clear_host_frames();
    Bytes frame;
    ASSERT_TRUE(sim.wait_host_frame(0xF9, &frame, 3000)) << "the quiet line was not asked";
    ASSERT_TRUE(sim.wait_host_frame(0x53, &frame, 3000));
    EXPECT_EQ(frame, (Bytes{0x53, 0x08, 0x00}));
    ASSERT_TRUE(sim.wait_host_frame(0xF0, &frame, 3000));
    sim.set_silent(false);
    sim.set_firmware_version(1, 9);
    char version[16];
    // The link tries again every 1.2 s while the controller stays silent.
    auto t0 = Clock::now();
    int rc = TELK_ERR_TIMEOUT;
    while (rc != TELK_OK && seconds_since(t0) < 6.0)
        rc = telk_firmware_get_version(version);
    ASSERT_EQ(rc, TELK_OK);
    EXPECT_STREQ(version, "1.9");
}

class TelkUnplugged : public ::testing::Test {
protected:
    TelkUnplugged() : link(unique_link_path()), sim(link) {}
    void SetUp() override {
        ASSERT_EQ(sim.start(), 0);
        path = sim.path();
        ASSERT_EQ(telk_init(&path[0]), TELK_OK);
    }
    void TearDown() override {
        if (telk_api_mode == 0)
            telk_deinit();
        sim.stop();
        unlink(link.c_str());
    }
    std::string link;
    telksim::Controller sim;
    std::string path;
};

TEST_F(TelkUnplugged, DeinitReturnsPromptlyDuringAnOutage) {
    sim.unplug();
    // Let the link see the failure and enter its reconnect pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    EXPECT_EQ(telk_deinit(), TELK_OK);
    // The reconnect pause yields to the stop request instead of running out.
    EXPECT_LT(seconds_since(t0), 0.5);
    EXPECT_EQ(telk_api_mode, -1);
}

TEST_F(TelkUnplugged, LinkReopensAfterReplug) {
    sim.unplug();
    char version[16];
    EXPECT_EQ(telk_firmware_get_version(version), TELK_ERR_TIMEOUT);
    ASSERT_EQ(sim.replug(), 0);
    sim.set_firmware_version(6, 3);
    // The link retries every 1.2 s; give it a few attempts.
    int rc = TELK_ERR_TIMEOUT;
    auto t0 = Clock::now();
    while (rc != TELK_OK && seconds_since(t0) < 5.0)
        rc = telk_firmware_get_version(version);
    ASSERT_EQ(rc, TELK_OK);
    EXPECT_STREQ(version, "6.3");
    EXPECT_EQ(sim.line_rate(), 921600u);
}

// Waits up to 5 s for the session to answer a request again.
bool answers_again() {
    char version[16];
    auto t0 = Clock::now();
    while (seconds_since(t0) < 5.0)
        if (telk_firmware_get_version(version) == TELK_OK)
            return true;
    return false;
}

TEST_F(TelkUnplugged, ResetDuringAnOutageIsReportedAndTheSessionRecovers) {
    sim.unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(telk_firmware_reset(), TELK_ERR_PORT_OPEN);
    ASSERT_EQ(sim.replug(), 0);
    EXPECT_TRUE(answers_again());
}

TEST_F(TelkUnplugged, ResetThatCannotReopenIsReportedAndTheSessionRecovers) {
    sim.clear_host_frames();
    int rc = -1;
    std::thread reset([&] { rc = telk_firmware_reset(); });
    // The device goes while the controller restarts.
    ASSERT_TRUE(sim.wait_host_frame(0x11, nullptr, 2000));
    sim.unplug();
    reset.join();
    EXPECT_EQ(rc, TELK_ERR_PORT_OPEN);
    ASSERT_EQ(sim.replug(), 0);
    EXPECT_TRUE(answers_again()) << "the link went on reopening the device";
}

}  // namespace
