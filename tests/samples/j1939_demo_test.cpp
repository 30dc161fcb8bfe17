// SPDX-License-Identifier: MIT
// j1939_demo driven at its terminal against the simulated controller.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "demo_fixture.h"

namespace {

using telksim::Bytes;

class J1939DemoTest : public DemoTest {
protected:
    void SetUp() override {
        DemoTest::SetUp();
        start("j1939_demo");
        // The demo's mode write has no answer, so its menu may come before
        // the controller took it: groups sent before then are not J1939's.
        ASSERT_TRUE(sim.wait_host_frame(0xF2, nullptr, 5000)) << "no mode write";
    }

    void send(uint32_t pgn, const Bytes& data) { sim.send_j1939(0, pgn, 0xFF, 0x00, 6, data); }

    // A DM1 with the lamp on and a new SPN: once its report is on the screen,
    // every group sent before it has been decoded.
    void sync() {
        // The demo reports an SPN only when it differs from the last one, so each call needs a
        // fresh number. The first marker is 1001, 0x03E9, sent as 0xE9 0x03 with the upper SPN
        // bits zero.
        ++marker_spn;
        send(0xFECA, {0x40, 0xFF, static_cast<uint8_t>(marker_spn), static_cast<uint8_t>(marker_spn >> 8),
                      0x01, 0x01, 0xFF, 0xFF});
        // The opening bracket ends the number, so a longer SPN with the same first digits cannot
        // match. A failed assertion here leaves only sync(), not the calling test.
        ASSERT_TRUE(demo.expect("SPN:" + std::to_string(marker_spn) + "(")) << demo.unread();
    }

    unsigned marker_spn = 1000;
};

TEST_F(J1939DemoTest, ShowsNotReadyThenTheDecodedValues) {
    for (const char* choice : {"1", "2", "3", "4", "5"}) {
        enter(choice);
        // The carriage return pins the end of the screen line, so text after "Not ready" would
        // fail the match.
        ASSERT_TRUE(demo.expect("Not ready\r")) << "choice " << choice;
        enter("");
        expect_menu();
    }

    // Both ends of the one-byte range with its offset of 40: 0 - 40 = -40 and 255 - 40 = 215.
    send(0xFEEE, {0x00, 0xFF, 0, 0, 0, 0, 0, 0});           // coolant 0, fuel 255
    // Low byte first this is 0xFFFFFFFD, read as signed. -3 * 0.5 = -1.5, which the demo shows as
    // -1, cut towards zero.
    send(0xFEE9, {0, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF});     // -3 half litres
    // 0x3650 is 13904, and 13904 / 8 = 1738 rpm.
    send(0xF004, {0, 0, 0, 0x50, 0x36, 0, 0, 0});           // 0x3650 / 8
    // 50.8 appears as 50, so the fraction is dropped and not rounded.
    send(0xF003, {0, 0x7F, 0, 0, 0, 0, 0, 0});              // 127 * 0.4
    // 0x3C80 is 15488, and 15488 / 256 = 60.5, shown with two decimals.
    send(0xFE6C, {0, 0, 0, 0, 0, 0, 0x80, 0x3C});           // 0x3C80 / 256
    // Without this wait a choice typed now could still find "Not ready".
    sync();

    struct Row {
        const char* choice;
        std::vector<std::string> lines;
    } rows[] = {
        {"1", {"Engine coolant temperature:-40 deg C\r", "Engine fuel temperature:215 deg C\r"}},
        {"2", {"Engine total fuel used:-1L\r"}},
        {"3", {"Engine speed:1738 RPM\r"}},
        {"4", {"Accelerator pedal position:50%\r"}},
        {"5", {"Vehicle speed:60.50 km/h\r"}},
    };
    for (const Row& row : rows) {
        enter(row.choice);
        for (const std::string& line : row.lines)
            ASSERT_TRUE(demo.expect(line)) << "choice " << row.choice << ": " << demo.unread();
        enter("");
        expect_menu();
    }
    leave();
    // Ten visits to the value screens must not have started a second receiving thread.
    EXPECT_EQ(count_of(demo.output(), "J1939 thread start"), 1u);
}

TEST_F(J1939DemoTest, ReportsEachNewTroubleCodeOnce) {
    // Lamp on but SPN 0, the initial last SPN: nothing to report.
    send(0xFECA, {0x40, 0xFF, 0x00, 0x00, 0x03, 0x85, 0xFF, 0xFF});
    // 0x64 0x00 and the top three bits of 0x03 give SPN 100, and the low five bits give FMI 3.
    // 0x85 splits into its top bit, CM 1, and the low seven bits, OC 5.
    send(0xFECA, {0x40, 0xFF, 0x64, 0x00, 0x03, 0x85, 0xFF, 0xFF});
    for (const char* line : {"MIL ON\r", "SPN:100(0x64)\r", "FMI:0x3\r", "OC:5\r", "CM:0x1\r"})
        ASSERT_TRUE(demo.expect(line)) << demo.unread();

    // FMI and OC differ from the first report, but only a changed SPN counts as new.
    send(0xFECA, {0x40, 0xFF, 0x64, 0x00, 0x04, 0x06, 0xFF, 0xFF});  // same SPN again
    send(0xFECA, {0x00, 0xFF, 0xC8, 0x00, 0x03, 0x85, 0xFF, 0xFF});  // lamp off
    // 0x23 is 001 00011 in binary: 1 * 65536 + 100 = 65636 with FMI 3. The low 16 bits equal the
    // last SPN, so a report appears only if the upper bits are compared too.
    send(0xFECA, {0xC0, 0xFF, 0x64, 0x00, 0x23, 0x01, 0xFF, 0xFF});  // SPN bits 16-18 set
    // This report comes last, so the groups sent before it have been handled and the counts below
    // are final.
    ASSERT_TRUE(demo.expect("SPN:65636(0x10064)\r")) << demo.unread();
    ASSERT_TRUE(demo.expect("FMI:0x3\r"));

    const std::string& out = demo.output();
    EXPECT_EQ(count_of(out, "MIL ON"), 2u) << out;
    EXPECT_EQ(count_of(out, "SPN:100("), 1u);
    EXPECT_EQ(count_of(out, "SPN:0("), 0u);
    EXPECT_EQ(count_of(out, "SPN:200("), 0u);
    leave();
}

TEST_F(J1939DemoTest, RequestRefusesOutOfRangeInputAndSendsTheRequestGroup) {
    struct Bad {
        const char* destination;
        const char* pgn;  // null: refused at the destination prompt
    } bad[] = {{"256", nullptr}, {"x", nullptr}, {"-1", nullptr}, {"255", "65536"}, {"255", "pgn"}};
    // 256 and 65536 are each one past the largest accepted value. After every refusal the menu
    // must be back before the next round.
    for (const Bad& b : bad) {
        enter("6");
        ASSERT_TRUE(demo.expect("Destination(Global 255):"));
        enter(b.destination);
        if (b.pgn) {
            ASSERT_TRUE(demo.expect("PGN:"));
            enter(b.pgn);
        }
        ASSERT_TRUE(demo.expect("Error range")) << b.destination << " " << (b.pgn ? b.pgn : "");
        expect_menu();
    }

    enter("6");
    ASSERT_TRUE(demo.expect("Destination(Global 255):"));
    enter("255");
    ASSERT_TRUE(demo.expect("PGN:"));
    // 65226 is 0xFECA, which travels low byte first as 0xCA 0xFE 0x00, filled up with zeros to
    // eight data bytes.
    enter("65226");
    ASSERT_TRUE(demo.expect("Success")) << demo.unread();

    Bytes request;
    // Recorded frames come back oldest first, so a request sent by one of the refused entries
    // would be returned here and fail the comparison.
    ASSERT_TRUE(sim.wait_host_frame(0x05, &request, 5000));
    // 0x05, channel, PGN 0xEA00 addressed to 255, destination, source, priority, data.
    EXPECT_EQ(request, (Bytes{0x05, 0x00, 0x00, 0xEA, 0xFF, 0xFF, 0x00, 0x06,
                              0xCA, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(sim.wait_host_frame(0x05, &request, 200)) << "the refused requests sent something";
    enter("");
    leave();
}

TEST_F(J1939DemoTest, UnknownChoicesAskForEnter) {
    // 7 is one past the last choice, and an empty line counts as a choice too, so it needs a
    // second Enter like the others.
    for (const char* choice : {"a", "7", "-1", ""}) {
        enter(choice);
        ASSERT_TRUE(demo.expect("Unknown choice!")) << "choice '" << choice << "'";
        ASSERT_TRUE(demo.expect("\nPress ENTER to continue. "));
        enter("");
        expect_menu();
    }
    leave();
}

TEST_F(J1939DemoTest, ShowsTheLiveEngineAndItsTroubleCode) {
    sim.start_engine(0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        enter("3");
        int seen = demo.expect_any({"Engine speed:", "Not ready"});
        ASSERT_GE(seen, 0) << demo.unread();
        ready = seen == 0;
        enter("");
        expect_menu();
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ready) << "no engine speed after 15 s";
    // The engine's trouble code may have come while the menu was in use.
    if (demo.output().find("MIL ON\r") == std::string::npos) {
        EXPECT_TRUE(demo.expect("MIL ON\r", 30000)) << "no trouble code from the engine";
    }
    // The code's lines follow the lamp's, maybe in a later read.
    if (demo.output().find("SPN:100(0x64)") == std::string::npos) {
        EXPECT_TRUE(demo.expect("SPN:100(0x64)")) << demo.unread();
    }
    leave();
}

}  // namespace
