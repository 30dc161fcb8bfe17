// SPDX-License-Identifier: MIT
// The values a scenario drives, named and scaled by the J1939 catalogue:
// box-sim runs telkdump --decode --json on its vehicle-bus controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "command_output.h"

using Json = nlohmann::json;

TEST(BoxSignals, TheTripsValuesComeBackDecoded) {
    const std::string file = ::testing::TempDir() + "/box-signals-" + std::to_string(getpid()) + ".toml";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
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
    std::fclose(f);
    // Enough records for two DM1s (one every tenth tick of the engine).
    const std::string out = command_output("'" TELK_BIN_DIR "/box-sim' '" + file + "' --speed 5 -q --run '" TELK_BIN_DIR
                                           "/telkdump' /dev/ttyA0 -m j1939 --decode --json -n 100");
    unlink(file.c_str());
    std::map<std::string, Json> last;  // by message
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        Json o = Json::parse(line, nullptr, false);
        ASSERT_FALSE(o.is_discarded()) << line;
        last[o["message"]] = o;
    }
    struct Expected {
        const char* message;
        const char* signal;
        double value;
    } expected[] = {
        {"EEC1", "EngineSpeed", 1450},
        {"EEC2", "AcceleratorPedalPosition1", 40},
        {"CCVS1", "WheelBasedVehicleSpeed", 80},
        {"TCO1", "TachographVehicleSpeed", 80},
        {"ET1", "EngineCoolantTemp", 90},
        {"LFC1", "EngineTotalFuelUsed", 48211.5},
        {"DM1", "MalfunctionIndicatorLampStatus", 1},
    };
    for (const Expected& e : expected) {
        ASSERT_TRUE(last.count(e.message)) << e.message << "\n" << out;
        EXPECT_NEAR(last[e.message]["signals"][e.signal].get<double>(), e.value, 1e-9) << e.signal;
    }
    EXPECT_EQ(last["DM1"]["dtcs"], Json::parse(R"([{"spn": 110, "fmi": 0, "oc": 1, "cm": 0},
                                                   {"spn": 100, "fmi": 1, "oc": 1, "cm": 0}])"));
}
