// SPDX-License-Identifier: MIT
// Whole fleet runs (root: the namespaces, the bridge and the nftables
// rules are the run's own and removed at its end; skipped with the reason
// elsewhere): box-sim and uplinkd in every box against brokers fleet-sim
// starts on this machine's loopback, then the audit.
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broker.h"
#include "command.h"
#include "network.h"

namespace {

const std::string kScenarios = std::string(TELK_SOURCE_DIR) + "/sim/scenarios/";

struct Result {
    int status = -1;
    std::string output;  // standard output and error together
};

Result fleet_sim(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "-s", "INT", "240", std::string(TELK_BIN_DIR) + "/fleet-sim"});
    Result r;
    r.status = fleet::run_command(args, "", &r.output);
    return r;
}

bool has(const Result& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

// "fleet: N boxes, records expected E received R missing M ..."
void expect_clean(const Result& r, int boxes) {
    EXPECT_EQ(r.status, 0) << r.output;
    const size_t at = r.output.find("fleet: ");
    long n = -1, expected = -1, received = -1, missing = -1;
    ASSERT_NE(at, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "fleet: %ld boxes, records expected %ld received %ld missing %ld", &n,
                          &expected, &received, &missing),
              4)
        << r.output;
    EXPECT_EQ(n, boxes);
    EXPECT_GT(expected, 0);
    EXPECT_GE(received, expected);
    EXPECT_EQ(missing, 0) << r.output;
}

class FleetRun : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = fleet::network_unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    uplinkd_test::TempDir dir_;
};

TEST_F(FleetRun, SmallFleetOnTheShortestTripAtHighSpeedIsClean) {
    const Result r = fleet_sim({"--brokers", "mosquitto", "--boxes", "4", "--speed", "10", "-v",
                                kScenarios + "cold-start.toml", kScenarios + "tunnel.toml"});
    expect_clean(r, 4);
    EXPECT_TRUE(has(r, "connections 4,")) << r.output;
    const size_t last = r.output.find("-0003: expected ");
    ASSERT_NE(last, std::string::npos) << r.output;
    EXPECT_NE(r.output[last + 16], '0') << r.output;
}

TEST_F(FleetRun, ShareCutOffAndRestoredIsCleanAfterTheDrain) {
    // Half of the boxes without a link for 50 s of the trip (5 s), then a
    // power cut of one box: nothing committed is lost.
    const Result r = fleet_sim({"--brokers", "mosquitto", "--boxes", "4", "--speed", "10", "--cut", "0.5,20,50",
                                "--power-cut", "0,90,20", "-v", kScenarios + "tunnel.toml"});
    EXPECT_TRUE(has(r, "fleet-sim: 2 boxes cut off")) << r.output;
    EXPECT_TRUE(has(r, "fleet-sim: 2 boxes connected again")) << r.output;
    EXPECT_TRUE(has(r, "fleet-sim: power cut of 1 boxes")) << r.output;
    expect_clean(r, 4);
}

TEST_F(FleetRun, UsersTlsBrokerWithClientCertificatesIsClean) {
    // The user's own broker on this machine's loopback, its certificate
    // made out to 127.0.0.1 and client certificates required: the boxes
    // reach it through the bridge and still check its name.
    if (!uplinkd_test::make_certificates(dir_.path()))
        GTEST_SKIP() << "openssl cannot make the test's certificates";
    uplinkd_test::Broker broker(dir_.path(), uplinkd_test::Broker::Mode::Tls);
    ASSERT_TRUE(broker.start());
    const std::string& d = dir_.path();
    const Result r = fleet_sim({"--broker", "127.0.0.1:" + std::to_string(broker.port()), "--ca", d + "/ca.pem",
                                "--cert", d + "/client.pem", "--key", d + "/client.key", "--boxes", "2", "--speed",
                                "10", "--dir", d + "/run", kScenarios + "cold-start.toml"});
    std::string logs;
    fleet::run_command({"sh", "-c", "cat " + d + "/run/sim-*/uplinkd.log"}, "", &logs);
    expect_clean(r, 2);
    EXPECT_TRUE(has(r, "connections 2,")) << r.output << logs;
}

TEST_F(FleetRun, NatsClusterWithANodeStoppedIsCleanAndEveryBoxMoves) {
    if (!uplinkd_test::shell("command -v nats-server >/dev/null"))
        GTEST_SKIP() << "nats-server is not installed";
    const std::string run = dir_.path() + "/run";
    const Result r = fleet_sim({"--brokers", "nats:3", "--boxes", "3", "--speed", "5", "--node-stop", "1,40,60",
                                "--dir", run, kScenarios + "tunnel.toml"});
    EXPECT_TRUE(has(r, "fleet-sim: broker node 1 stopped")) << r.output;
    expect_clean(r, 3);
    // Each box's uplinkd connected to the first node, then to another.
    int boxes = 0;
    for (int i = 0; i < 3; ++i) {
        std::string out;
        fleet::run_command({"sh", "-c", "cat " + run + "/sim-*-000" + std::to_string(i) + "/uplinkd.log"}, "", &out);
        std::set<std::string> ports;
        for (size_t at = out.find("connected to "); at != std::string::npos; at = out.find("connected to ", at + 1)) {
            const std::string line = out.substr(at, out.find('\n', at) - at);
            ports.insert(line.substr(line.rfind(':') + 1));
        }
        EXPECT_GE(ports.size(), 2u) << out;
        ++boxes;
    }
    EXPECT_EQ(boxes, 3);
}

TEST_F(FleetRun, EveryBoxsMoradRunsItsRecorderAtIgnitionOff) {
    // Each box's morad holds its own system controller: the platform
    // library's machine-wide locks are the box's own.
    const std::string run = dir_.path() + "/run";
    const Result r = fleet_sim({"--brokers", "mosquitto", "--boxes", "2", "--speed", "20", "--services", "telkd,morad",
                                "--dir", run, kScenarios + "delivery.toml"});
    expect_clean(r, 2);
    std::string out;
    fleet::run_command({"sh", "-c", "cat " + run + "/sim-*/poweroff.log"}, "", &out);
    EXPECT_EQ(out, "poweroff: ignition-off\npoweroff: ignition-off\n");
}

TEST(FleetRunCommandLine, RefusesWhatCannotRun) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--brokers", "mosquitto"}, "a scenario is needed"},
        {{"--brokers", "kafka", "x.toml"}, "--brokers wants"},
        {{"x.toml"}, "either --broker"},
        {{"--broker", "127.0.0.1:1883", "--brokers", "mosquitto", "x.toml"}, "either --broker"},
        {{"--broker", "127.0.0.1:1883", "--node-stop", "1,1,1", "x.toml"}, "node stop needs brokers"},
        {{"--brokers", "mosquitto", "--boxes", "2", "--power-cut", "2,1,1", "x.toml"}, "power cut of box 2 of 2"},
        {{"--brokers", "mosquitto", "--cut", "1.5,1,1", "x.toml"}, "--cut wants"},
        {{"--brokers", "mosquitto", "--outage", "1", "x.toml"}, "--outage wants"},
        {{"--brokers", "mosquitto", "--no-netns", "--outage", "1,2", "x.toml"}, "need the namespaces"},
        {{"--brokers", "mosquitto", "--services", "gpsd", "x.toml"}, "--services wants"},
        {{"--brokers", "mosquitto", "--boxes", "2.5", "x.toml"}, "--boxes wants"},
    };
    for (const Case& c : cases) {
        const Result r = fleet_sim(c.args);
        EXPECT_EQ(r.status, 2) << c.says << "\n" << r.output;
        EXPECT_TRUE(has(r, c.says)) << c.says << "\n" << r.output;
    }
}

}  // namespace
