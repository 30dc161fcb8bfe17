// SPDX-License-Identifier: MIT
// The values a scenario drives, named and scaled by the J1939 catalogue:
// box-sim runs telkdump --decode --json on its vehicle-bus controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "command_output.h"
#include "decoded_json.h"

using Json = nlohmann::json;

// Writes a scenario that holds each driven value constant, runs telkdump inside box-sim on the
// simulated bus, and compares the decoded JSON with the numbers put in. The data goes from a
// temporary TOML file through the simulated frames to text on standard output, which is then
// grouped by message name.
TEST(BoxSignals, TheTripsValuesComeBackDecoded) {
    // The process id keeps test processes running at the same time from overwriting each other's
    // scenario.
    const std::string file = ::testing::TempDir() + "/box-signals-" + std::to_string(getpid()) + ".toml";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Both ends of each curve are equal and both codes span all 30 s, so the expected values don't
    // depend on which moment the capture stops at.
    std::fputs("[trip]\nduration = 30\n"
               "[vehicle]\n"
               "speed = [{ at = 0, kmh = 80 }, { at = 30, kmh = 80 }]\n"
               "engine_speed = [{ at = 0, rpm = 1450 }, { at = 30, rpm = 1450 }]\n"
               "pedal = [{ at = 0, percent = 40 }, { at = 30, percent = 40 }]\n"
               "coolant = [{ at = 0, celsius = 90 }, { at = 30, celsius = 90 }]\n"
               "fuel_used = 48211.5\n"
               "trouble_codes = [{ spn = 110, fmi = 0, from = 0, until = 30 }, { spn = 100, fmi = 1, from = 0, until = 30 }]\n"
               "[receiver]\nroute = [{ lat = 1, lon = 1 }, { lat = 1.01, lon = 1 }]\n",
               f);
    // Closing flushes the buffered text, which box-sim must find complete when it opens the file.
    std::fclose(f);
    // Enough records for two DM1s (one every tenth tick of the engine).
    const std::string out = command_output("'" TELK_BIN_DIR "/box-sim' '" + file + "' --speed 5 -q --run '" TELK_BIN_DIR
                                           "/telkdump' /dev/ttyA0 -m j1939 --decode --json -n 100");
    unlink(file.c_str());
    auto last = decoded_by_message(out);
    expect_decoded(last,
                   {{"EEC1", "EngineSpeed", 1450},
                    {"EEC2", "AcceleratorPedalPosition1", 40},
                    {"CCVS1", "WheelBasedVehicleSpeed", 80},
                    {"TCO1", "TachographVehicleSpeed", 80},
                    {"ET1", "EngineCoolantTemp", 90},
                    {"LFC1", "EngineTotalFuelUsed", 48211.5},
                    {"DM1", "MalfunctionIndicatorLampStatus", 1}},
                   out);
    // Stops here if no DM1 was decoded, before the lookup below uses it.
    ASSERT_TRUE(last.count("DM1"));
    // Array comparison is order-sensitive: 110 must precede 100, as in the scenario.
    EXPECT_EQ(last["DM1"]["dtcs"], Json::parse(R"([{"spn": 110, "fmi": 0, "oc": 1, "cm": 0},
                                                   {"spn": 100, "fmi": 1, "oc": 1, "cm": 0}])"));
}
