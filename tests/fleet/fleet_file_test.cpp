// SPDX-License-Identifier: MIT
// The fleet scenario file: its settings and faults, and each mistake
// reported at its line.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "broker.h"
#include "fleet_file.h"

namespace {

class FleetFile : public ::testing::Test {
protected:
    bool read(const std::string& text, fleet::FleetSettings& s, std::string& error) {
        const std::string path = dir_.path() + "/fleet.toml";
        std::ofstream(path) << text;
        return fleet::read_fleet_file(path, s, error);
    }
    uplinkd_test::TempDir dir_;
};

TEST_F(FleetFile, ReadsSettingsAndFaults) {
    fleet::FleetSettings s;
    std::string error;
    ASSERT_TRUE(read("boxes = 20\nspeed = 4\nscenarios = [\"trips/a.toml\", \"/abs/b.toml\"]\n"
                     "brokers = \"nats:3\"\nservices = [\"morad\"]\ncompress = \"zstd\"\n"
                     "[[cut]]\nshare = 0.1\nat = 60\nfor = 600\n"
                     "[[outage]]\nat = 900\nfor = 60\n"
                     "[[power_cut]]\nbox = 3\nat = 30\nfor = 5.5\n"
                     "[[node_stop]]\nnode = 2\nat = 100\nfor = 30\n",
                     s, error))
        << error;
    EXPECT_EQ(s.boxes, 20);
    EXPECT_EQ(s.speed, 4);
    EXPECT_EQ(s.scenarios, (std::vector<std::string>{dir_.path() + "/trips/a.toml", "/abs/b.toml"}));
    EXPECT_EQ(s.brokers, "nats:3");
    ASSERT_EQ(s.faults.size(), 4u);
    EXPECT_EQ(s.faults[0].kind, fleet::Fault::cut);
    EXPECT_DOUBLE_EQ(s.faults[0].share, 0.1);
    EXPECT_EQ(s.faults[2].box, 3);
    EXPECT_DOUBLE_EQ(s.faults[2].length, 5.5);
    EXPECT_EQ(s.faults[3].node, 2);
    EXPECT_TRUE(fleet::check_settings(s, error)) << error;
    s.brokers = "mosquitto";
    EXPECT_FALSE(fleet::check_settings(s, error));  // node 2 of one
}

TEST_F(FleetFile, MistakesAreReportedAtTheirLine) {
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"boxes = 4\nboxs = 5\n", ":2: "},
        {"boxes = 0\n", ":1: "},
        {"\nbrokers = \"kafka\"\n", ":2: "},
        {"services = [\"telkd\", \"gpsd\"]\n", ":1: "},
        {"[[cut]]\nat = 1\nfor = 2\n", "share"},
        {"[[outage]]\nat = 1\n", "for"},
        {"[[power_cut]]\nbox = 1\nshare = 0.5\nat = 1\nfor = 1\n", "one of them"},
        {"[[node_stop]]\nnode = 1\nat = 1\nfor = 0\n", ":4: "},
        {"speed = \"fast\"\n", ":1: "},
        {"boxes = [\n", "fleet.toml"},
    };
    for (const Case& c : cases) {
        fleet::FleetSettings s;
        std::string error;
        EXPECT_FALSE(read(c.text, s, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(FleetFault, CommandLineForms) {
    fleet::Fault f;
    std::string error;
    ASSERT_TRUE(fleet::parse_fault(fleet::Fault::cut, "0.25,60,600", f, error));
    EXPECT_DOUBLE_EQ(f.share, 0.25);
    EXPECT_DOUBLE_EQ(f.at, 60);
    EXPECT_DOUBLE_EQ(f.length, 600);
    ASSERT_TRUE(fleet::parse_fault(fleet::Fault::outage, "10,5", f, error));
    EXPECT_DOUBLE_EQ(f.at, 10);
    ASSERT_TRUE(fleet::parse_fault(fleet::Fault::power_cut, "7,1,2", f, error));
    EXPECT_EQ(f.box, 7);
    for (const char* bad : {"", "1,2", "0,1,1", "0.5,1,0", "0.5,-1,2", "a,b,c", "0.5,,2"})
        EXPECT_FALSE(fleet::parse_fault(fleet::Fault::cut, bad, f, error)) << bad;
    EXPECT_FALSE(fleet::parse_fault(fleet::Fault::node_stop, "1.5,1,1", f, error));
}

}  // namespace
