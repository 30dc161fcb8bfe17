// SPDX-License-Identifier: MIT
// Signals in the tools: telkdump --decode on the simulated controller's
// engine and on CAN frames with a DBC file, telksig offline, telksend
// --encode.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine.h"
#include "telk.h"
#include "telk_sim.h"

using telksim::Bytes;
using Json = nlohmann::json;

namespace {

// A private scratch directory, removed with what it holds.
struct Scratch {
    std::string dir;
    Scratch() {
        // mkdtemp writes the chosen name over the six X characters in place, so the template has
        // to be a writable local array. The returned pointer refers to that same array, and dir
        // keeps a copy of the text after it goes out of scope.
        char tmpl[] = "/tmp/telksig-tools-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() {
        // The quotes keep the path a single word for the shell. A removal that fails is ignored,
        // so a leftover directory does not change the result of the test.
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    std::string file(const std::string& name, const std::string& text) const {
        std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of this statement. The text is therefore out
        // of the buffer before the caller hands the path to a child process.
        std::ofstream(path) << text;
        return path;
    }
};

const char kCarDbc[] =
    "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n"
    "BO_ 291 Wheels: 4 ECU\n"
    " SG_ Speed : 0|16@1+ (0.01,0) [0|300] \"km/h\" Vector__XXX\n"
    " SG_ Gear : 23|4@0+ (1,0) [0|15] \"\" Vector__XXX\n"
    "VAL_ 291 Gear 0 \"P\" 1 \"R\" 2 \"N\" 3 \"D\" ;\n";

// Each line has to be one complete JSON value. Json::parse throws on anything else, which ends the
// test as a failure.
std::vector<Json> json_lines(const std::vector<std::string>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines) out.push_back(Json::parse(l));
    return out;
}

// Returns the first object with that message name, or null. The pointer leads into the caller's
// vector and is good only while that vector is alive and unchanged. The objects looked at must
// have a "message" key, because operator[] on a const object does not cope with a missing one.
const Json* find_message(const std::vector<Json>& objects, const std::string& name) {
    for (const auto& o : objects)
        if (o["message"] == name) return &o;
    return nullptr;
}

class SignalTools : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown still runs, so stop() is
    // also called after a start that failed.
    void SetUp() override { ASSERT_EQ(sim.start(), 0); }
    void TearDown() override { sim.stop(); }
    telksim::Controller sim;
    // gtest builds a new fixture for each test, so each one gets an empty directory. The child
    // processes are locals of the test body and are gone before the directory is removed.
    Scratch scratch;
};

// The values the engine is driven with come back named and scaled, DM1
// with each of its codes, through the simulator's own J1939 framing.
TEST_F(SignalTools, DumpDecodesTheEnginesGroups) {
    // The seven records are one each of EEC1, EEC2, CCVS1, TCO1, ET1, LFC1 and DM1. With -n 7 the
    // tool ends by itself after the single engine tick below.
    ChildProcess dump("telkdump", {sim.path(), "-m", "j1939,can", "--decode", "--json", "-n", "7"});
    // The engine is driven only after telkdump reports that it listens. A group sent earlier could
    // be missed, and the count of seven would not be reached.
    ASSERT_TRUE(dump.wait_stderr("listening", 5000)) << dump.err_text();
    telksim::EngineValues v;
    v.rpm = 1450;
    v.pedal_percent = 40;
    v.speed_kmh = 80.5;
    v.coolant_c = 90;
    v.fuel_c = 45;
    v.total_fuel_l = 12345.5;
    sim.set_engine_values(v, 0);
    // Each code is given as SPN, FMI and occurrence count. 65636 is 65536 + 100, so it has the
    // same low 16 bits as SPN 100 and comes back right only if the upper SPN bits survive packing
    // and decoding.
    sim.set_trouble_codes({{100, 3, 5}, {110, 0, 2}, {65636, 3, 1}});
    sim.engine_tick(0);  // every group, DM1 included
    ASSERT_EQ(dump.wait_exit(10000), 0) << dump.err_text();
    auto objects = json_lines(dump.out_lines());
    ASSERT_EQ(objects.size(), 7u) << dump.out_text();
    // The load of 32 and the oil temperature of 95 are not among the values set above. They come
    // from the simulator itself, so a change to its engine has to be matched here.
    struct Expected {
        const char* message;
        const char* signal;
        double value;
    } expected[] = {
        {"EEC1", "EngineSpeed", 1450},
        {"EEC1", "ActualEnginePercentTorque", 40},
        {"EEC2", "AcceleratorPedalPosition1", 40},
        {"EEC2", "EnginePercentLoadAtCurrentSpeed", 32},
        {"CCVS1", "WheelBasedVehicleSpeed", 80.5},
        {"TCO1", "TachographVehicleSpeed", 80.5},
        {"ET1", "EngineCoolantTemp", 90},
        {"ET1", "EngineFuelTemp1", 45},
        {"ET1", "EngineOilTemp1", 95},
        {"LFC1", "EngineTotalFuelUsed", 12345.5},
        {"DM1", "MalfunctionIndicatorLampStatus", 1},
    };
    for (const Expected& e : expected) {
        const Json* o = find_message(objects, e.message);
        ASSERT_NE(o, nullptr) << e.message << "\n" << dump.out_text();
        EXPECT_EQ((*o)["channel"], "can0");
        ASSERT_TRUE((*o)["signals"].contains(e.signal)) << o->dump();
        // The signals are scaled from integer raw values into doubles, so the comparison allows
        // for rounding.
        EXPECT_NEAR((*o)["signals"][e.signal].get<double>(), e.value, 1e-9) << e.signal;
    }
    // Bytes the engine leaves at 0xFF read as not available, never as values.
    const Json* tco1 = find_message(objects, "TCO1");
    EXPECT_EQ((*tco1)["signals"]["Driver1WorkingState"], 0);
    const Json* eec2 = find_message(objects, "EEC2");
    // The status object gives the reason for a signal without a value, as for CCVS1 below. Here it
    // has to be absent altogether.
    EXPECT_FALSE((*eec2).contains("status")) << eec2->dump();
    const Json* ccvs1 = find_message(objects, "CCVS1");
    EXPECT_TRUE((*ccvs1)["signals"]["ParkingBrakeSwitch"].is_null());
    EXPECT_EQ((*ccvs1)["status"]["ParkingBrakeSwitch"], "not available");
    const Json* dm1 = find_message(objects, "DM1");
    // Arrays compare in order, so the codes must come back in the order in which they were set.
    EXPECT_EQ((*dm1)["dtcs"], Json::parse(R"([{"spn": 100, "fmi": 3, "oc": 5, "cm": 0},
                                              {"spn": 110, "fmi": 0, "oc": 2, "cm": 0},
                                              {"spn": 65636, "fmi": 3, "oc": 1, "cm": 0}])"));
}

// CAN frames decode with the --dbc files, J1939 groups also with the
// catalogue; each frame's line is followed by its signals' line.
TEST_F(SignalTools, DumpDecodesCanFramesWithADbcFile) {
    std::string dbc = scratch.file("car.dbc", kCarDbc);
    // -n counts records, not printed lines. Three records make five lines here: three for the
    // frames and two for signals, since nothing describes 0x124.
    ChildProcess dump("telkdump", {sim.path(), "-m", "can,j1939", "--decode", "--dbc", dbc, "-n", "3"});
    ASSERT_TRUE(dump.wait_stderr("listening", 5000)) << dump.err_text();
    telksim::CanFrame f;
    f.channel = 0;
    f.id = 0x123;
    f.data = {0x54, 0x27, 0x30, 0x00};
    sim.bus_frame(f);
    f.id = 0x124;  // no message
    sim.bus_frame(f);
    // The second byte is the fuel temperature with an offset of -40: 0x46 is 70, which gives 30
    // degC. A byte of 0xFF means not available.
    sim.send_j1939(1, 0xFEEE, 0xFF, 0x00, 6, {0xFF, 0x46, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(dump.wait_exit(10000), 0) << dump.err_text();
    auto lines = dump.out_lines();
    ASSERT_EQ(lines.size(), 5u) << dump.out_text();
    // The line begins with a time that differs from run to run, so only the rest is searched for.
    // Signal lines have no time and are compared whole.
    EXPECT_NE(lines[0].find(" can0 123#54273000"), std::string::npos);
    EXPECT_EQ(lines[1], "  Wheels: Speed 100.68 km/h, Gear 3 (D)");
    EXPECT_NE(lines[2].find(" can0 124#54273000"), std::string::npos);
    EXPECT_NE(lines[3].find(" can1 j1939 pgn=0FEEE"), std::string::npos);
    EXPECT_EQ(lines[4], "  ET1: EngineCoolantTemp not available, EngineFuelTemp1 30 degC, EngineOilTemp1 not available");
}

TEST_F(SignalTools, MistakesInADbcFileEndTheToolsWithStatus1) {
    std::string bad = scratch.file("bad.dbc",
                                   "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\nBO_ 291 Wheels: 4 ECU\n"
                                   " SG_ Broken : 24|8@7+ (1,0) [0|0] \"\" X\n");
    std::string expected = "bad.dbc:6:20: byte order must be 0 or 1";
    // Each command must stop at the file itself, before its other arguments matter. The encode
    // case names a signal that the file does not have, and still the file's mistake is what gets
    // reported.
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"telkdump", {sim.path(), "--decode", "--dbc", bad}},
        {"telksig", {"decode", "--dbc", bad, "-"}},
        {"telksig", {"show", bad}},
        {"telksig", {"encode", bad, "Wheels", "Speed=1"}},
    };
    for (const Case& c : cases) {
        ChildProcess p(c.program, c.args);
        EXPECT_EQ(p.wait_exit(10000), 1) << c.program << " " << c.args[0];
        EXPECT_NE(p.err_text().find(expected), std::string::npos) << p.err_text();
        EXPECT_EQ(p.out_text(), "") << c.program;
    }
}

TEST_F(SignalTools, SigDecodesALogReadablyAndAsJson) {
    std::string dbc = scratch.file("car.dbc", kCarDbc);
    // Nothing describes 7FF, and telksig leaves such a frame out, unlike telkdump. In the EEC1
    // frame AF is 175 - 125 = 50 %, and 50 2D is 0x2D50 = 11600, times 0.125 = 1450 rpm. In the
    // DM1 data the two lamp bytes are followed by four bytes per code: in 64 00 23 01 the top
    // three bits of 23 extend the SPN to 0x10064 = 65636, and the low five are FMI 3.
    std::string log = scratch.file("trip.log",
                                   "(1700000000.000100) can0 123#54273000\n"
                                   "(1700000000.000200) can0 7FF#00\n"
                                   "(1700000000.000300) vcan1 0CF00417#FF7DAF502DFFFFFF\n"
                                   "(1700000000.000400) can1 j1939 pgn=0FECA src=00 dst=FF prio=6 len=14 "
                                   "data=44FF6400038564002301FFFFE17E\n");
    ChildProcess readable("telksig", {"decode", "--j1939", "--dbc", dbc, log});
    ASSERT_EQ(readable.wait_exit(10000), 0) << readable.err_text();
    auto lines = readable.out_lines();
    ASSERT_EQ(lines.size(), 6u) << readable.out_text();
    EXPECT_EQ(lines[0], "(1700000000.000100) can0 123#54273000");
    EXPECT_EQ(lines[1], "  Wheels: Speed 100.68 km/h, Gear 3 (D)");
    EXPECT_EQ(lines[3],
              "  EEC1: DriversDemandEnginePercentTorque 0 %, ActualEnginePercentTorque 50 %, EngineSpeed 1450 rpm");
    EXPECT_NE(lines[5].find("DTC SPN 100 FMI 3 OC 5, DTC SPN 65636 FMI 3 OC 1, DTC SPN 524287 FMI 1 OC 126"),
              std::string::npos)
        << lines[5];

    ChildProcess json("telksig", {"decode", "-j", "--j1939", "--dbc", dbc, log});
    ASSERT_EQ(json.wait_exit(10000), 0) << json.err_text();
    auto objects = json_lines(json.out_lines());
    ASSERT_EQ(objects.size(), 3u);
    // The whole object is compared, so an extra key, such as a status for a frame whose signals
    // all have values, would fail the test.
    EXPECT_EQ(objects[0], Json::parse(R"({"t": 1700000000.0001, "channel": "can0", "id": 291, "message": "Wheels",
                                          "signals": {"Speed": 100.68, "Gear": 3}})"));
    EXPECT_EQ(objects[1]["channel"], "vcan1");
    EXPECT_EQ(objects[1]["id"], 0x0CF00417);
    EXPECT_EQ(objects[1]["signals"]["EngineSpeed"], 1450);
    EXPECT_EQ(objects[2]["dtcs"].size(), 3u);
    // The second DM1 byte holds the flash states of the lamps, and it is FF in the log.
    EXPECT_EQ(objects[2]["status"]["FlashProtectLamp"], "not available");
}

TEST_F(SignalTools, SigEncodesForTelksendAndShowsTheLayout) {
    std::string dbc = scratch.file("car.dbc", kCarDbc);
    // Standard output must match exactly, while err is only searched for, so an empty err accepts
    // any text. Speed=301 lies just above the file's maximum of 300. Exit status 1 stands for a
    // mistake in the values or names, 2 for a wrong command line. Bits without a given signal come
    // out as 0 for the DBC message and as ones for the J1939 group.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"encode", dbc, "Wheels", "Speed=100.68", "Gear=D"}, 0, "123#54273000\n", ""},
        {{"encode", "--j1939", "EEC1", "EngineSpeed=1450"}, 0, "0CF00400#FFFFFF502DFFFFFF\n", ""},
        {{"encode", dbc, "Wheels", "Speed=301"}, 1, "", "telksig: value out of range: 'Speed=301'"},
        {{"encode", dbc, "Wheels", "Gear=X"}, 1, "", "telksig: bad value in 'Gear=X'"},
        {{"encode", dbc, "Nothing", "Gear=1"}, 1, "", "telksig: no message Nothing"},
        {{"encode", dbc}, 2, "", "Usage:"},
    };
    for (const Case& c : cases) {
        ChildProcess p("telksig", c.args);
        EXPECT_EQ(p.wait_exit(10000), c.status) << c.args.back() << p.err_text();
        EXPECT_EQ(p.out_text(), c.out) << c.args.back();
        EXPECT_NE(p.err_text().find(c.err), std::string::npos) << p.err_text();
    }
    ChildProcess show("telksig", {"show", dbc});
    ASSERT_EQ(show.wait_exit(10000), 0);
    EXPECT_EQ(show.out_text(),
              "Wheels 123 4 bytes\n"
              "  Speed: start 0 length 16 little-endian unsigned factor 0.01 offset 0 [0, 300] km/h\n"
              "  Gear: start 23 length 4 big-endian unsigned factor 1 offset 0 [0, 15]\n"
              "    0: P\n    1: R\n    2: N\n    3: D\n");
}

// telksend --encode sends what telksig encode prints.
TEST_F(SignalTools, SendEncodesTheMessage) {
    std::string dbc = scratch.file("car.dbc", kCarDbc);
    ChildProcess send("telksend", {"--encode", "--dbc", dbc, sim.path(), "Wheels", "Speed=100.68", "Gear=D"});
    ASSERT_EQ(send.wait_exit(10000), 0) << send.err_text();
    auto sent = sim.written_can_frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x123u);
    // 0x123 comes from a plain BO_ number, so the frame has to go out with a standard 11-bit
    // identifier.
    EXPECT_FALSE(sent[0].extended);
    EXPECT_EQ(sent[0].data, (Bytes{0x54, 0x27, 0x30, 0x00}));
}

}  // namespace
