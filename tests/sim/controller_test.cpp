// SPDX-License-Identifier: MIT
// The simulated controller's answers, driven through its pseudo-terminal with
// the frame codec alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "host_line.h"
#include "telk_sim.h"

using telksim::Bytes;
using telksim::CanFrame;

namespace {

// Tests the simulated controller from both of its sides: requests go in and messages come out
// through a HostLine, while the controller object is asked directly for its state and recorded
// frames or told to put traffic on a bus. The first byte of a message is its type, and a two-byte
// message starting with 0x00 carries a result code, 0 for success. Some requests draw no answer,
// so their effect is checked by a later request, by the recorded frames or by the controller's
// state. The fixture gives each of its tests a fresh controller; the link and fault tests build
// their own.
std::string hex(const Bytes& b) {
    std::string s;
    // Two digits, a space and the closing null fill the four characters.
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02X ", v);
        s += t;
    }
    return s;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.start(), 0);
        // The path is known only after start(), so the member begins with an empty one and is
        // opened here.
        host.open(sim.path());
        ASSERT_TRUE(host.is_open());
        ASSERT_TRUE(host.connect(sim));
        // Drops what connecting has recorded, so tests can count frames and bytes from zero.
        sim.clear_host_frames();
    }

    // Sends a request and returns the next message of the controller (empty
    // when none came within timeout_ms, which is generous for the answers a
    // loaded machine may delay).
    Bytes ask(const Bytes& request, int timeout_ms = HostLine::kPatientMs) {
        host.send(request);
        Bytes reply;
        if (!host.next(&reply, timeout_ms))
            reply.clear();
        return reply;
    }

    telksim::Controller sim;
    // Declared after sim and therefore destroyed first, so the host side closes before the
    // controller goes away.
    HostLine host{""};
};

// One row of a conversation: a request and the controller's next message
// (empty: no answer; the following row's answer shows that none was sent).
struct Exchange {
    Bytes request;
    Bytes reply;
};

void converse(const std::vector<Exchange>& script, HostLine& host) {
    for (const Exchange& e : script) {
        host.send(e.request);
        if (e.reply.empty())
            continue;
        Bytes got;
        ASSERT_TRUE(host.next(&got, HostLine::kPatientMs)) << "no answer to " << hex(e.request);
        EXPECT_EQ(hex(got), hex(e.reply)) << "request " << hex(e.request);
    }
}

TEST_F(ControllerTest, AnswersSessionAndBusRequests) {
    sim.set_obd2_responder(false);  // keeps the OBD-II write below from drawing an answer
    // These four bytes must come back unchanged behind the channel number in the 0x5C reply.
    sim.set_error_status(0, {0x01, 0x80, 0x00, 0x7F});
    // The rows share one controller and build on each other, so their order matters. A filter slot
    // is written, read back, deleted and then found empty. List replies carry a four-byte count
    // before the entries: adding 0xF004, 0xFEEE and 0xF004 again gives 0 0 0 2 and two PGNs of
    // three bytes. Refused requests must leave the state alone, as when the J1708 list is read
    // again after a clear request with the wrong bytes.
    converse({
        // session
        {{0xF9}, {0xF2, 0x01, 0x01, 0x00}},
        {{0xF2, 0x03, 0x05, 0x01}, {}},
        {{0xF9}, {0xF2, 0x03, 0x05, 0x01}},
        {{0xF1}, {0xF8, 0x02, 0x07}},
        {{0x53, 0x08, 0x00}, {}},
        {{0xF0, 0x00}, {}},
        {{0x77, 0x01}, {}},  // unknown type: no answer
        // CAN bit rate, bus errors
        {{0x50, 0x01, 0x02, 0x01}, {}},
        {{0x56, 0x01}, {0x55, 0x01, 0x02, 0x01}},
        {{0x54, 0x00, 0x00, 0x0B, 0x01, 0x00, 0x18, 0x00}, {}},
        {{0x56, 0x00}, {0x55, 0x00, 0xFF, 0x00}},
        {{0x56, 0x02}, {0x00, 0x01}},
        {{0x56}, {0x00, 0x03}},
        {{0x5B, 0x00}, {0x5C, 0x00, 0x01, 0x80, 0x00, 0x7F}},
        // filter slots: words come back in the order they were sent
        {{0xA5, 0x00, 0x0D, 0x01, 0x01, 0x01, 0x23, 0x23, 0x45, 0x00, 0x00, 0x7F, 0xFF}, {0x00, 0x00}},
        {{0xFC, 0x00, 0x0D}, {0xFD, 0x00, 0x0D, 0x00, 0x01, 0x01, 0x23, 0x23, 0x45, 0x00, 0x00, 0x7F, 0xFF}},
        {{0xA6, 0x01, 0x00, 0x00, 0x98, 0xDB, 0x33, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00}},
        {{0xFC, 0x01, 0x00}, {0xFD, 0x01, 0x00, 0x01, 0x00, 0x98, 0xDB, 0x33, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0xA5, 0x00, 0x0E, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, {0x00, 0x02}},
        {{0xFC, 0x00, 0x05}, {0x00, 0x02}},
        {{0xFC, 0x00, 0xC8}, {0x00, 0x02}},
        {{0xA7, 0x00, 0x0D}, {0x00, 0x00}},
        {{0xFC, 0x00, 0x0D}, {0x00, 0x02}},
        {{0xA7, 0x00, 0x0E}, {0x00, 0x02}},
        {{0xA4, 0x01}, {0x00, 0x00}},
        {{0xFC, 0x01, 0x00}, {0x00, 0x02}},
        // J1939 accepted PGNs, address and NAME, writes
        {{0x01, 0x00, 0x00, 0xF0, 0x04}, {0x00, 0x00}},
        {{0x01, 0x00, 0x00, 0xFE, 0xEE}, {0x00, 0x00}},
        {{0x01, 0x00, 0x00, 0xF0, 0x04}, {0x00, 0x00}},  // already held: stored once
        {{0xE3, 0x00}, {0xE4, 0x00, 0, 0, 0, 2, 0x00, 0xF0, 0x04, 0x00, 0xFE, 0xEE}},
        {{0x02, 0x00, 0x01, 0x23, 0x45}, {0x00, 0x05}},
        {{0x02, 0x00, 0x00, 0xF0, 0x04}, {0x00, 0x00}},
        {{0xE9, 0x00}, {0x00, 0x00}},
        {{0xE3, 0x00}, {0xE4, 0x00, 0, 0, 0, 0}},
        {{0x01, 0x02, 0x00, 0xF0, 0x04}, {0x00, 0x01}},
        {{0xB5, 0x01, 0x01, 0x21, 0x01, 0x45, 0x23, 0x61, 0x24, 0x2E, 0x81, 0x22, 0xA3}, {0x00, 0x00}},
        {{0xB6, 0x01}, {0xB7, 0x01, 0x21, 0x45, 0x23, 0x61, 0x24, 0x2E, 0x81, 0x22, 0xA3}},
        {{0x05, 0x00, 0x00, 0xEA, 0xFF, 0xFF, 0x00, 0x06, 0xCA, 0xFE, 0x00}, {0x00, 0x00}},
        {{0x05, 0x00, 0x00, 0xEA, 0xFF, 0xFF, 0x00, 0x06}, {0x00, 0x03}},  // no data
        // OBD-II
        {{0x2A, 0x00, 0x33, 0xF1, 0x06, 0xDB, 0x01, 0x0C}, {0x00, 0x00}},
        {{0x2A, 0x00, 0x33, 0xF1, 0x06, 0xDC, 0x01, 0x0C}, {0x00, 0x07}},
        {{0x28, 0x00, 0x10}, {0x00, 0x00}},
        {{0x28, 0x00, 0x18}, {0x00, 0x00}},
        {{0xE5, 0x00}, {0xE6, 0x00, 0, 0, 0, 2, 0x10, 0x18}},
        {{0x29, 0x00, 0x99}, {0x00, 0x05}},
        {{0xEA, 0x00}, {0x00, 0x00}},
        {{0xE5, 0x00}, {0xE6, 0x00, 0, 0, 0, 0}},
        // J1708 and J1587
        {{0x08, 0x00, 0x00, 0x80, 0x08, 0x54, 0x00}, {0x00, 0x00}},
        {{0x08, 0x00, 0x00, 0x80, 0x09, 0x54}, {0x00, 0x07}},
        {{0xAC, 0x80}, {0x00, 0x00}},
        {{0xAC, 0x8E}, {0x00, 0x00}},
        {{0xFE}, {0xE2, 0, 0, 0, 2, 0x80, 0x8E}},
        {{0xA3, 0x00, 0x00, 0x00}, {0x00, 0x06}},
        {{0xFE}, {0xE2, 0, 0, 0, 2, 0x80, 0x8E}},
        {{0xA3, 0x43, 0x4C, 0x52}, {0x00, 0x00}},
        {{0xFE}, {0xE2, 0, 0, 0, 0}},
        {{0x10, 0x00, 0x01, 0xFE, 0x08, 0x55}, {0x00, 0x00}},
        {{0x10, 0x00, 0x00, 0xFF, 0x08, 0x55}, {0x00, 0x07}},
        {{0x03, 0x01, 0x00}, {0x00, 0x00}},
        {{0x03, 0x00, 0xFF}, {0x00, 0x07}},
        {{0xE7}, {0xE8, 0, 0, 0, 1, 0x01, 0x00}},
        {{0x04, 0x01, 0x00}, {0x00, 0x00}},
        {{0x04, 0x01, 0x00}, {0x00, 0x05}},
        {{0xEB}, {0x00, 0x00}},
    }, host);

    // Set by the unanswered 0x53 row, so only the controller itself can show it.
    EXPECT_EQ(sim.line_rate(), 921600u);
    EXPECT_TRUE(sim.started());
    telksim::ChannelState c1 = sim.channel_state(1);
    // The values left on channel 1 by the rows 0xF2 (second mode byte), 0x50 and 0xB5.
    EXPECT_EQ(c1.mode_byte, 0x05);
    EXPECT_EQ(c1.speed_code, 2);
    EXPECT_EQ(c1.address, 0x21);
    // Set by the 0x54 row on channel 0, after which the bit rate query answered 0xFF in place of a
    // speed code.
    EXPECT_TRUE(sim.channel_state(0).timing_block);
    EXPECT_TRUE(sim.j1708_filters().empty());
    EXPECT_TRUE(sim.j1587_filters().empty());
}

TEST_F(ControllerTest, ListsRefuseEntriesBeyondTheirCapacity) {
    Bytes verdict;
    int accepted = 0;
    // Adds different PGNs until one is refused, so the capacity is found and not assumed. The 300
    // only bounds the loop: if nothing was refused, the verdict would still be success and fail
    // the next check.
    for (int i = 0; i < 300 && (verdict = ask({0x01, 0x01, 0x00, uint8_t(i >> 8), uint8_t(i)})) == Bytes{0, 0}; ++i)
        ++accepted;
    EXPECT_EQ(verdict, (Bytes{0x00, 0x04}));
    Bytes list = ask({0xE3, 0x01});
    // Type, channel and four count bytes, then three bytes for each PGN.
    ASSERT_EQ(list.size(), 6u + 3u * accepted);
    // Only the lowest count byte is compared, which is enough while the capacity stays below 256.
    EXPECT_EQ(list[5], accepted);
    EXPECT_EQ(sim.channel_state(1).pgns.size(), size_t(accepted));
}

TEST_F(ControllerTest, ResetNeedsItsCodeThenRestartsAtPowerOnState) {
    sim.set_mode_bytes(0x03, 0x01, 0x00);
    host.send({0xF2, 0x05, 0x05, 0x01});
    host.send({0x53, 0x08, 0x00});
    host.send({0x11, 0x52, 0x53, 0x00});  // wrong code: ignored
    EXPECT_EQ(ask({0xF9}), (Bytes{0xF2, 0x05, 0x05, 0x01}));
    EXPECT_EQ(sim.reset_count(), 0);

    // The right code and, in the same write, a request: the controller
    // takes the request right after the reset, within its deaf time however
    // late a loaded machine lets this test run, and must not answer it.
    host.send_together({{0x11, 0x52, 0x53, 0x54}, {0xF1}});
    // Both reset requests and the request acted on (the first reset, with
    // the wrong code, is returned first).
    ASSERT_TRUE(sim.wait_host_frame(0x11, nullptr, 5000));
    ASSERT_TRUE(sim.wait_host_frame(0x11, nullptr, 5000));
    ASSERT_TRUE(sim.wait_host_frame(0xF1, nullptr, 5000));
    EXPECT_EQ(sim.reset_count(), 1);
    EXPECT_EQ(sim.line_rate(), 460800u);
    Bytes reply;
    EXPECT_FALSE(host.next(&reply, 200)) << "answered while rebooting: " << hex(reply);
    // The reset was taken before the waits above returned, so its deaf time
    // is over by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(ask({0xF9}), (Bytes{0xF2, 0x03, 0x01, 0x00}));
}

TEST_F(ControllerTest, RecordsHostFramesAndBytes) {
    host.send({0x14, 0x01, 0x80, 0x00, 0x01, 0x23, 0x11, 0x22});
    host.send({0x5F, 0x00, 0x01, 0x00, 0x00, 0x07, 0xDF});
    host.send({0xF9});
    Bytes got;
    ASSERT_TRUE(sim.wait_host_frame(0xF9, &got, HostLine::kPatientMs));
    EXPECT_EQ(got, Bytes{0xF9});
    EXPECT_FALSE(sim.wait_host_frame(0xF9, &got, 50));  // each frame is returned once
    ASSERT_TRUE(sim.wait_host_frame(0x14, &got, 0));

    auto frames = sim.written_can_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].extended);
    EXPECT_EQ(frames[0].id, 0x123u);
    EXPECT_EQ(frames[0].channel, 1);
    EXPECT_EQ(frames[0].data, (Bytes{0x11, 0x22}));
    EXPECT_TRUE(frames[1].remote);
    EXPECT_EQ(frames[1].id, 0x7DFu);
    EXPECT_EQ(sim.host_frames().size(), 3u);
    EXPECT_EQ(sim.host_bytes().front(), 0xC0);
    EXPECT_EQ(sim.host_bytes().size(), 12u + 11u + 5u);  // payload + 4 framing bytes each

    sim.clear_host_frames();
    EXPECT_TRUE(sim.host_frames().empty());
    EXPECT_TRUE(sim.host_bytes().empty());
    host.send({0xF9});
    EXPECT_TRUE(sim.wait_host_frame(0xF9, &got, HostLine::kPatientMs));
}

TEST_F(ControllerTest, SilenceAndReplyDelay) {
    sim.set_silent(true);
    EXPECT_TRUE(ask({0xF1}, 200).empty());
    EXPECT_EQ(sim.host_frames().size(), 1u);

    sim.set_silent(false);
    // A delay long enough that replies delayed in turn (2 s) stand apart
    // from replies delayed from their arrival however loaded the machine.
    sim.set_reply_delay_ms(1000);
    auto t0 = std::chrono::steady_clock::now();
    host.send({0xF1});
    host.send({0xF9});
    Bytes a, b;
    ASSERT_TRUE(host.next(&a, HostLine::kPatientMs));
    ASSERT_TRUE(host.next(&b, HostLine::kPatientMs));
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::milliseconds(1900));  // both delayed from their arrival, not in turn
    EXPECT_EQ(a[0], 0xF8);
    EXPECT_EQ(b[0], 0xF2);
}

TEST_F(ControllerTest, BusFramesReachTheHostByChannelMode) {
    sim.set_mode_bytes(0x01, 0x03, 0x00);  // channel 0 CAN, channel 1 J1939
    auto frame = [](uint8_t ch, uint32_t id, bool ext, Bytes data, bool remote = false) {
        CanFrame f;
        f.channel = ch;
        f.id = id;
        f.extended = ext;
        f.remote = remote;
        f.data = std::move(data);
        return f;
    };
    struct Case {
        CanFrame frame;
        Bytes message;  // empty: not forwarded
    } cases[] = {
        {frame(0, 0x123, false, {0x11, 0x22}), {0x15, 0x00, 0x00, 0x00, 0x01, 0x23, 0x11, 0x22}},
        {frame(0, 0x18DB33F1, true, {}), {0x15, 0x00, 0x98, 0xDB, 0x33, 0xF1}},
        {frame(0, 0x7DF, false, {}, true), {0x5E, 0x00, 0x01, 0x00, 0x00, 0x07, 0xDF}},
        // J1939: PDU2 keeps PS in the PGN; PDU1 carries it as the destination
        {frame(1, 0x0CF00400, true, {1, 2, 3, 4, 5, 6, 7, 8}),
         {0x06, 0x01, 0x00, 0xF0, 0x04, 0xFF, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}},
        {frame(1, 0x19EA00F9, true, {0xE9, 0xFE, 0x00}),
         {0x06, 0x01, 0x01, 0xEA, 0x00, 0x00, 0xF9, 0x06, 0xE9, 0xFE, 0x00}},
        {frame(1, 0x123, false, {1}), {}},  // 11-bit frames carry no J1939
    };
    for (const Case& c : cases) {
        sim.bus_frame(c.frame);
        Bytes got;
        if (c.message.empty()) {
            EXPECT_FALSE(host.next(&got, 100)) << hex(got);
            continue;
        }
        ASSERT_TRUE(host.next(&got, HostLine::kPatientMs));
        EXPECT_EQ(hex(got), hex(c.message));
    }
}

TEST_F(ControllerTest, FilterSlotsAndListsSelectWhatIsForwarded) {
    // channel 0: 11-bit mask slot for 0x120-0x12F; channel 1 J1939 with one PGN.
    ASSERT_EQ(ask({0xA5, 0x00, 0x00, 0x00, 0x01, 0x01, 0x20, 0x07, 0xF0, 0x00, 0x00, 0x07, 0xFF}), (Bytes{0, 0}));
    ASSERT_EQ(ask({0xF2, 0x01, 0x03, 0x00}, 100), Bytes{});
    ASSERT_EQ(ask({0x01, 0x01, 0x00, 0xFE, 0xEE}), (Bytes{0, 0}));
    for (uint32_t id : {0x100u, 0x125u, 0x12Fu, 0x130u})
        sim.bus_frame(CanFrame{0, id, false, false, {0x01}});
    sim.bus_frame(CanFrame{0, 0x125, true, false, {0x01}});  // 29-bit: no 29-bit slot
    sim.bus_frame(CanFrame{1, 0x18F00400, true, false, {0x01}});
    sim.bus_frame(CanFrame{1, 0x18FEEE00, true, false, {0x02}});
    auto got = host.collect(200, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][5], 0x25);
    EXPECT_EQ(got[1][5], 0x2F);
    EXPECT_EQ(hex(got[2]), hex({0x06, 0x01, 0x00, 0xFE, 0xEE, 0xFF, 0x00, 0x06, 0x02}));

    // J1708 / J1587 lists apply to the port's traffic.
    ASSERT_EQ(ask({0xAC, 0x80}), (Bytes{0, 0}));
    sim.send_j1708(0, {0x81, 0x01});
    sim.send_j1708(0, {0x80, 0x02});
    sim.send_j1587(0, 0x10E, {0x55});  // empty J1587 list: passes
    got = host.collect(200, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[0]), hex({0x16, 0x00, 0x80, 0x02}));
    EXPECT_EQ(hex(got[1]), hex({0x09, 0x00, 0x01, 0x0E, 0x55}));
}

TEST_F(ControllerTest, ObdModeDeliversSingleFramesWithoutTheirPci) {
    sim.set_mode_bytes(0x05, 0x01, 0x00);
    sim.bus_frame(CanFrame{0, 0x18DAF110, true, false, {0x04, 0x41, 0x0C, 0x1A, 0xF8, 0x00, 0x00, 0x00}});
    sim.bus_frame(CanFrame{0, 0x18DAF110, true, false, {0x10, 0x14, 0x49, 0x02, 0x01, 0x31, 0x32, 0x33}});
    sim.bus_frame(CanFrame{0, 0x7E8, false, false, {0x04, 0x41, 0x0C, 0x1A, 0xF8}});
    sim.bus_frame(CanFrame{0, 0x18FEF100, true, false, {0x02, 0x01}});
    auto got = host.collect(200, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0]), hex({0x2B, 0x00, 0xF1, 0x10, 0x06, 0xDA, 0x41, 0x0C, 0x1A, 0xF8}));
}

TEST_F(ControllerTest, Obd2ResponderAnswersRawAndObdRequests) {
    // CAN mode, 11-bit and 29-bit functional requests.
    host.send({0x14, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x0C, 0, 0, 0, 0, 0});
    host.send({0x14, 0x00, 0x98, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0});
    host.send({0x14, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x2F, 0, 0, 0, 0, 0});  // unsupported PID
    auto got = host.collect(200, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(hex(got[0]), hex({0x15, 0x00, 0x00, 0x00, 0x07, 0xE8, 0x04, 0x41, 0x0C, 0x1A, 0xF8, 0, 0, 0}));
    EXPECT_EQ(hex(got[1]), hex({0x15, 0x00, 0x98, 0xDA, 0xF1, 0x10, 0x06, 0x41, 0x00, 0x08, 0x18, 0, 0, 0}));

    // OBD-II mode: status reply, then the answer as an OBD-II message.
    host.send({0xF2, 0x01, 0x05, 0x00});
    host.send({0x2A, 0x01, 0x33, 0xF1, 0x06, 0xDB, 0x01, 0x0D});
    got = host.collect(200, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Bytes{0x00, 0x00}));
    EXPECT_EQ(hex(got[1]), hex({0x2B, 0x01, 0xF1, 0x10, 0x06, 0xDA, 0x41, 0x0D, 50}));

    sim.set_obd2_responder(false);
    host.send({0x14, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x0C, 0, 0, 0, 0, 0});
    EXPECT_TRUE(host.collect(150).empty());
}

TEST_F(ControllerTest, EngineSendsItsGroupsAndAnswersRequests) {
    host.send({0xF2, 0x03, 0x01, 0x00});
    ASSERT_TRUE(sim.wait_host_frame(0xF2, nullptr, HostLine::kPatientMs));
    sim.start_engine(0);
    std::map<uint32_t, Bytes> latest;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    Bytes m;
    while (latest.size() < 6 && std::chrono::steady_clock::now() < deadline)
        if (host.next(&m, 200) && m[0] == 0x06)
            latest[(m[2] << 16) | (m[3] << 8) | m[4]] = Bytes(m.begin() + 8, m.end());
    sim.stop_engine();
    ASSERT_EQ(latest.size(), 6u);
    const Bytes& eec1 = latest[0xF004];
    double rpm = (eec1[3] | (eec1[4] << 8)) / 8.0;
    EXPECT_GE(rpm, 600);
    EXPECT_LE(rpm, 2200);
    EXPECT_LE(latest[0xF003][1] * 0.4, 100);
    int coolant = latest[0xFEEE][0] - 40;
    EXPECT_GE(coolant, 50);
    EXPECT_LE(coolant, 100);
    const Bytes& lfc = latest[0xFEE9];
    EXPECT_GT(lfc[4] | (lfc[5] << 8) | (lfc[6] << 16) | (lfc[7] << 24), 0);
    const Bytes& tco1 = latest[0xFE6C];
    double kmh = (tco1[6] | (tco1[7] << 8)) / 256.0;
    EXPECT_GT(kmh, 20);
    EXPECT_LT(kmh, 90);
    const Bytes& dm1 = latest[0xFECA];  // lamp, first code SPN 100 FMI 3 OC 5 CM 1
    ASSERT_GE(dm1.size(), 6u);
    EXPECT_EQ(hex(Bytes(dm1.begin(), dm1.begin() + 6)), hex({0x40, 0xFF, 0x64, 0x00, 0x03, 0x85}));

    // A request to all for the fuel group is answered; one to the engine for
    // a group it does not have draws a negative acknowledgement.
    sim.start_engine(0);
    auto until = [&](uint32_t pgn, int ms) {
        Bytes msg;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end)
            if (host.next(&msg, 100) && msg[0] == 0x06 && uint32_t((msg[2] << 16) | (msg[3] << 8) | msg[4]) == pgn)
                return msg;
        return Bytes();
    };
    // Right after a periodic fuel group the next one is 500 ms away, so one
    // within 200 ms is the answer.
    ASSERT_FALSE(until(0xFEE9, 2000).empty());
    host.send({0x05, 0x00, 0x00, 0xEA, 0xFF, 0xFF, 0xF9, 0x06, 0xE9, 0xFE, 0x00});
    EXPECT_EQ(until(0xFEE9, 200).size(), 16u);
    host.send({0x05, 0x00, 0x00, 0xEA, 0x00, 0x00, 0xF9, 0x06, 0x34, 0x12, 0x00});
    Bytes nack = until(0xE800, HostLine::kPatientMs);
    ASSERT_FALSE(nack.empty());
    EXPECT_EQ(hex(Bytes(nack.begin() + 5, nack.end())),
              hex({0xF9, 0x00, 0x06, 0x01, 0xFF, 0xFF, 0xFF, 0xF9, 0x34, 0x12, 0x00}));
}

TEST(ControllerLink, UnplugAndReplugKeepTheLinkPath) {
    std::string link = "/tmp/telk-sim-link-" + std::to_string(::getpid());
    {
        telksim::Controller sim(link);
        ASSERT_EQ(sim.start(), 0);
        EXPECT_EQ(sim.path(), link);
        HostLine host(link);
        ASSERT_TRUE(host.is_open());
        host.send({0xF1});
        Bytes reply;
        ASSERT_TRUE(host.next(&reply, HostLine::kPatientMs));

        sim.unplug();
        int error = 0;
        host.read_raw(200, &error);
        EXPECT_EQ(error, -1);  // the host's reads fail
        host.close();
        EXPECT_FALSE(HostLine(link).is_open());

        ASSERT_EQ(sim.replug(), 0);
        ASSERT_TRUE(host.open(link));
        host.send({0xF1});
        ASSERT_TRUE(host.next(&reply, HostLine::kPatientMs));
        EXPECT_EQ(reply, (Bytes{0xF8, 0x02, 0x07}));
    }
    EXPECT_NE(::access(link.c_str(), F_OK), 0);  // removed with the controller
}

TEST(ControllerLink, StopsWhileTheHostDoesNotRead) {
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    HostLine host(sim.path());
    ASSERT_TRUE(host.connect(sim));
    // 200 batches of 1000 messages, about 2.8 MB of payload that the host never reads, so the
    // sender ends up waiting for room.
    std::thread flood([&] {
        std::vector<Bytes> batch(1000, Bytes{0x15, 0x00, 0, 0, 1, 0x23, 1, 2, 3, 4, 5, 6, 7, 8});
        for (int i = 0; i < 200; ++i)
            sim.send_payloads(batch);  // blocks once far ahead of the host
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Has to release the sender blocked in send_payloads; otherwise the join below would never
    // return.
    sim.stop();
    flood.join();
}

// The same seed gives the same damage; each fault shows in what the host
// decodes.
TEST(ControllerFaults, LineFaultsAreRepeatableAndVisible) {
    auto run = [](const telksim::LineFaults& faults, Bytes* raw) {
        telksim::Controller sim;
        EXPECT_EQ(sim.start(), 0);
        HostLine host(sim.path());
        EXPECT_TRUE(host.connect(sim));
        sim.set_line_faults(faults);
        std::vector<Bytes> payloads;
        for (int i = 0; i < 200; ++i)
            payloads.push_back({0x15, 0x00, 0x00, 0x00, 0x01, uint8_t(i), 0x11, 0x22, 0x33});
        sim.send_payloads(payloads);
        *raw = host.read_raw(200);
        wire::FrameDecoder d;
        int good = 0;
        for (uint8_t b : *raw)
            good += d.feed(b) > 0;
        return good;
    };
    Bytes a, b;
    telksim::LineFaults flips;
    flips.bit_flip_fraction = 0.3;
    flips.seed = 7;
    int good = run(flips, &a);
    EXPECT_EQ(run(flips, &b), good);
    EXPECT_EQ(a, b);
    EXPECT_LT(good, 180);
    EXPECT_GT(good, 100);

    telksim::LineFaults garbage;
    garbage.garbage_fraction = 0.5;
    EXPECT_EQ(run(garbage, &a), 200);  // noise between frames is skipped
    EXPECT_GT(a.size(), 200u * 12);

    telksim::LineFaults drops;
    drops.drop_byte_fraction = 0.2;
    EXPECT_LT(run(drops, &a), 190);

    telksim::LineFaults stall;
    stall.stall_ms = 30;
    telksim::Controller sim;
    ASSERT_EQ(sim.start(), 0);
    HostLine host(sim.path());
    sim.set_line_faults(stall);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        sim.send_payload({0xF8, 1, 2});
    Bytes m;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(host.next(&m, HostLine::kPatientMs));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(110));
}

}  // namespace
