// SPDX-License-Identifier: MIT
// The fleet's network, made and removed by the test (root): boxes reach a
// broker on this machine's loopback through their bridge, a cut-off box
// hears nothing (no reset), and nothing of a run is left afterwards.
#include <string>

#include <gtest/gtest.h>

#include "broker.h"
#include "command.h"
#include "network.h"

namespace {

using uplinkd_test::Broker;
using uplinkd_test::TempDir;

// mosquitto_pub from box i, a QoS 1 message the broker must acknowledge
// within a few seconds.
bool publish_from(fleet::Network& net, int i, const std::string& host, int port) {
    std::string out;
    return fleet::run_command({"ip", "netns", "exec", net.ns(i), "timeout", "4", "mosquitto_pub", "-q", "1", "-h",
                               host, "-p", std::to_string(port), "-t", "probe", "-m", "x"},
                              "", &out) == 0;
}

bool exists(const std::vector<std::string>& args) {
    std::string out;
    return fleet::run_command(args, "", &out) == 0;
}

class FleetNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = fleet::network_unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(FleetNetwork, BoxesReachALoopbackBrokerAndACutBoxHearsNothing) {
    TempDir dir;
    Broker broker(dir.path());
    ASSERT_TRUE(broker.start());
    std::string error, host, bridge, first_ns;
    {
        fleet::Network net;
        ASSERT_TRUE(net.setup(3, error)) << error;
        bridge = net.bridge();
        first_ns = net.ns(0);
        EXPECT_FALSE(net.reach("192.0.2.7", broker.port(), host, error));
        ASSERT_TRUE(net.reach("127.0.0.1", broker.port(), host, error)) << error;
        EXPECT_EQ(host, "127.0.0.1");  // by its own name, as the certificate says
        EXPECT_TRUE(publish_from(net, 0, host, broker.port()));
        EXPECT_TRUE(publish_from(net, 2, host, broker.port()));

        ASSERT_TRUE(net.cut(1, true, error)) << error;
        // A cut box's connection attempt is dropped, not refused: it hangs
        // until the time-out (exit 124), it does not fail at once.
        std::string out;
        EXPECT_EQ(fleet::run_command({"ip", "netns", "exec", net.ns(1), "timeout", "2", "mosquitto_pub", "-h", host,
                                      "-p", std::to_string(broker.port()), "-t", "probe", "-m", "x"},
                                     "", &out),
                  124)
            << out;
        EXPECT_TRUE(publish_from(net, 2, host, broker.port()));
        ASSERT_TRUE(net.cut(1, false, error)) << error;
        EXPECT_TRUE(publish_from(net, 1, host, broker.port()));
    }
    EXPECT_FALSE(exists({"ip", "link", "show", bridge}));
    EXPECT_FALSE(exists({"ip", "netns", "exec", first_ns, "true"}));
}

TEST_F(FleetNetwork, TwoRunsAtOnceNeverShareANameOrASubnet) {
    fleet::Network a, b;
    std::string error;
    ASSERT_TRUE(a.setup(1, error)) << error;
    ASSERT_TRUE(b.setup(1, error)) << error;
    EXPECT_NE(a.tag(), b.tag());
    EXPECT_NE(a.gateway(), b.gateway());
}

}  // namespace
