// SPDX-License-Identifier: MIT
// can_demo driven at its terminal against the simulated controller.
#include <gtest/gtest.h>

#include "demo_fixture.h"

namespace {

using telksim::Bytes;
using telksim::CanFrame;

class CanDemoTest : public DemoTest {
protected:
    void SetUp() override {
        DemoTest::SetUp();
        start("can_demo");
        // The receive thread announces itself on its own schedule, before
        // or after the menu: wait for it, so that no test takes its line
        // for a printout of theirs.
        if (count_of(demo.output(), "CAN thread start") == 0) {
            ASSERT_TRUE(demo.expect("CAN thread start")) << demo.unread();
        }
    }

    // Chooses a query, returns the CAN frame it put on the bus.
    CanFrame query(const char* choice) {
        // Frames left from an earlier choice could satisfy the wait below, so they go before the
        // choice is typed.
        sim.clear_host_frames();
        enter(choice);
        Bytes payload;
        EXPECT_TRUE(sim.wait_host_frame(0x14, &payload, 5000)) << "no CAN frame sent";
        std::vector<CanFrame> frames = sim.written_can_frames();
        enter("");
        expect_menu();
        // After a timeout the list may be empty; the default frame then lets the caller's own
        // checks fail without reading past the end.
        return frames.empty() ? CanFrame{} : frames.back();
    }

    void select_bit_rate(const char* choice, const char* result) {
        enter("1");
        ASSERT_TRUE(demo.expect("Speed:"));
        ASSERT_TRUE(demo.expect("4) 500K 2.0B"));
        enter(choice);
        ASSERT_TRUE(demo.expect(result)) << "bit rate " << choice << ": " << demo.unread();
        expect_menu();
    }
};

// OBD-II request: 0x02 counts the bytes that matter, 0x01 is the service, 0x0C the engine speed
// PID; the rest is padding.
const Bytes kRpmQuery = {0x02, 0x01, 0x0C, 0, 0, 0, 0, 0};

TEST_F(CanDemoTest, QueryFollowsTheChosenIdentifierFormat) {
    sim.set_obd2_responder(false);
    CanFrame f = query("4");
    EXPECT_EQ(f.id, 0x18DB33F1u);
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.data, kRpmQuery);

    select_bit_rate("1", "Success");
    f = query("4");
    EXPECT_EQ(f.id, 0x7DFu);
    EXPECT_FALSE(f.extended);
    EXPECT_EQ(f.data, kRpmQuery);

    // Read while choice 1 is in force, to show below that choice 4 changes the rate on the
    // controller too.
    uint8_t speed_250k = sim.channel_state(0).speed_code;
    select_bit_rate("5", "Error range");
    EXPECT_EQ(query("4").id, 0x7DFu) << "a refused choice changed the format";
    select_bit_rate("x", "Error range");

    // The bit rate request has no reply: the demo reports success once it
    // is queued, so wait for the controller to have acted on it.
    sim.clear_host_frames();
    select_bit_rate("4", "Success");
    Bytes request;
    ASSERT_TRUE(sim.wait_host_frame(0x50, &request, 5000)) << "no bit rate request sent";
    EXPECT_NE(sim.channel_state(0).speed_code, speed_250k);
    f = query("4");
    EXPECT_EQ(f.id, 0x18DB33F1u);
    EXPECT_TRUE(f.extended);

    EXPECT_EQ(query("2").data, (Bytes{0x02, 0x01, 0x00, 0, 0, 0, 0, 0}));
    EXPECT_EQ(query("3").data, (Bytes{0x02, 0x01, 0x05, 0, 0, 0, 0, 0}));
    EXPECT_EQ(query("5").data, (Bytes{0x02, 0x01, 0x0D, 0, 0, 0, 0, 0}));
    leave();
}

TEST_F(CanDemoTest, PrintsTheAnswersItReceives) {
    sim.set_obd2_responder(false);
    // Engine speed is in quarter turns: 0x1AF8 = 6904, / 4 = 1726. The PID mask counts from the
    // top bit of its first byte: 0xBE = 10111110 gives PIDs 1 and 3 to 7. Coolant is offset by 40,
    // so 0x00 prints -40.
    struct Row {
        uint32_t id;
        Bytes data;
        const char* printed;
    } rows[] = {
        {0x7E8, {0x04, 0x41, 0x0C, 0x1A, 0xF8, 0x55, 0x55, 0x55}, "ECU ID=7E8, Engine RPM:1726\r\n"},
        {0x7E8, {0x06, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x55},
         "7E8 Supported:PID=1,PID=3,PID=4,PID=5,PID=6,PID=7,PID=C,PID=D,PID=E,PID=F,PID=10,"
         "PID=11,PID=13,PID=15,PID=1C,PID=1F,PID=20,\r\n"},
        {0x7E9, {0x03, 0x41, 0x05, 0x00, 0x55, 0x55, 0x55, 0x55}, "Engine Coolant Temperature:-40 C\r\n"},
        {0x7E8, {0x03, 0x41, 0x0D, 0x3C, 0x55, 0x55, 0x55, 0x55}, "ECU ID=7E8, Vehicle Speed: 60 km/h\r\n"},
    };
    for (const Row& row : rows) {
        // Not an answer (negative response), then an unknown PID: both ignored.
        size_t before = demo.output().size();
        sim.bus_frame(CanFrame{0, row.id, false, false, {0x03, 0x7F, 0x01, 0x12, 0, 0, 0, 0}});
        sim.bus_frame(CanFrame{0, row.id, false, false, {0x03, 0x41, 0x2F, 0x40, 0, 0, 0, 0}});
        sim.bus_frame(CanFrame{0, row.id, false, false, row.data});
        ASSERT_TRUE(demo.expect(row.printed)) << demo.unread();
        // The ignored frames go first, so anything they printed would stand ahead of the expected
        // text and break this exact match.
        EXPECT_EQ(demo.output().substr(before), row.printed) << "ignored frames printed something";
    }
    EXPECT_EQ(count_of(demo.output(), "CAN thread start"), 1u);
    leave();
}

TEST_F(CanDemoTest, EngineControllerAnswersTheQueries) {
    // The responder stays on here, so the answer comes from the simulator.
    enter("4");
    ASSERT_TRUE(demo.expect("Engine RPM:")) << demo.unread();
    enter("");
    expect_menu();
    enter("2");
    ASSERT_TRUE(demo.expect(" Supported:PID=")) << demo.unread();
    enter("");
    leave();
}

}  // namespace
