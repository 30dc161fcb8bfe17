// SPDX-License-Identifier: MIT
// fleet-sim --audit-only against Debian's mosquitto on a free loopback
// port, fed by a fake fleet: mosquitto_pub publishing boxes' statuses and
// batches as uplinkd does (one box compressing with zstd).
#include <signal.h>
#include <zstd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "broker.h"
#include "child_program.h"

namespace {

using uplinkd_test::Broker;
using uplinkd_test::TempDir;

// The milliseconds are a fixed .000, so a time made here can lie up to a second before the real
// moment.
std::string now_utc() {
    char buf[40];
    const time_t t = time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

// Both ends are included: 41 to 41 gives one record, 1 to 40 gives forty. If from is above to, the
// records list stays empty.
std::string batch(const std::string& box, int64_t from, int64_t to) {
    nlohmann::json m = {{"box", box}, {"records", nlohmann::json::array()}};
    for (int64_t s = from; s <= to; ++s)
        m["records"].push_back({{"seq", s}, {"t", now_utc()}, {"kind", "sample"}, {"values", {{"speed", 50}}}});
    return m.dump();
}

// Each test gets its own broker and directory. The order within a test matters: audit() first,
// then the messages, then finish(), which ends the program and collects what it counted.
class AuditOnly : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(uplinkd_test::shell("command -v mosquitto_pub >/dev/null"))
            << "mosquitto-clients is needed (Debian's mosquitto_pub)";
        ASSERT_TRUE(broker_.start()) << "Debian's mosquitto did not start";
    }
    // Published with QoS 1: mosquitto_pub ends once the broker has it.
    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        // The payload goes through a file because compressed bytes could not survive a shell
        // command line. The name is reused, which works because each mosquitto_pub has ended
        // before the next publish truncates the file.
        const std::string file = dir_.path() + "/payload";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before mosquitto_pub opens the file.
        std::ofstream(file, std::ios::binary) << payload;
        ASSERT_TRUE(uplinkd_test::shell("mosquitto_pub -q 1 -h 127.0.0.1 -p " + std::to_string(broker_.port()) +
                                        (retain ? " -r" : "") + " -t '" + topic + "' -f " + file))
            << topic;
    }
    // Retained, so the broker keeps the latest status per box for later subscribers; batches are
    // not.
    void status(const std::string& box, const char* state, int64_t last_seq) {
        publish("telematics/" + box + "/status",
                nlohmann::json{{"box", box}, {"state", state}, {"last_seq", last_seq}}.dump(), true);
    }
    std::unique_ptr<ChildProgram> audit(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {std::string(TELK_BIN_DIR) + "/fleet-sim", "--audit-only", "--broker",
                                         "127.0.0.1:" + std::to_string(broker_.port())};
        args.insert(args.end(), extra.begin(), extra.end());
        auto p = std::make_unique<ChildProgram>(args);
        // Waiting for this line keeps the test from publishing too early: a batch that is not
        // retained is lost to a client that subscribes later. It is an EXPECT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_EQ(p->line(), "fleet-sim auditing");
        return p;
    }
    // SIGTERM, then the report and the exit status.
    std::string finish(ChildProgram& p, int* status) {
        p.signal(SIGTERM);
        std::string report;
        for (const std::string& l : p.rest())
            report += l + "\n";
        *status = p.wait();
        return report;
    }

    // Must stay declared before broker_, which is built from its path; destruction runs in
    // reverse, so the directory outlives the broker.
    TempDir dir_;
    Broker broker_{dir_.path()};
};

// truck-1 sends 40 records and one event, truck-2 sends 25, hence 66 expected. The repeated 20 to
// 25 add six duplicates but nothing to the received count.
TEST_F(AuditOnly, CleanFleetCountsEveryBoxPlainAndCompressed) {
    auto p = audit({"-v"});
    status("truck-1", "online", 0);
    status("truck-2", "online", 0);
    publish("telematics/truck-1/records", batch("truck-1", 1, 40));
    publish("telematics/truck-1/events", batch("truck-1", 41, 41));
    const std::string text = batch("truck-2", 1, 25);
    std::string z(ZSTD_compressBound(text.size()), '\0');
    // The buffer starts at the worst-case size and is cut to the bytes written, so no padding
    // follows the frame.
    z.resize(ZSTD_compress(&z[0], z.size(), text.data(), text.size(), 3));
    publish("telematics/truck-2/records/zstd", z);
    publish("telematics/truck-2/records", batch("truck-2", 20, 25));  // sent again after a reconnection
    status("truck-1", "offline", 41);
    status("truck-2", "online", 25);
    int rc = -1;
    const std::string report = finish(*p, &rc);
    EXPECT_EQ(rc, 0) << report;
    EXPECT_NE(report.find("fleet: 2 boxes, records expected 66 received 66 missing 0"), std::string::npos) << report;
    EXPECT_NE(report.find("duplicates 6"), std::string::npos) << report;
    EXPECT_NE(report.find("box truck-1: expected 41 received 41 missing 0"), std::string::npos) << report;
    EXPECT_NE(report.find("box truck-2: expected 25 received 25 missing 0 duplicates 6"), std::string::npos) << report;
    EXPECT_NE(report.find("records while connected"), std::string::npos) << report;
}

TEST_F(AuditOnly, MissingCommittedRecordFailsTheAudit) {
    auto p = audit({"-v"});
    status("van-7", "online", 0);
    publish("telematics/van-7/records", batch("van-7", 1, 10));
    publish("telematics/van-7/records", batch("van-7", 13, 20));
    // The box says it assigned 22: 11, 12, 21 and 22 never arrived.
    status("van-7", "online", 22);
    int rc = -1;
    const std::string report = finish(*p, &rc);
    // Status 1 means records are missing, here 22 expected less 10 and 8 received; a refused
    // command line gives 2.
    EXPECT_EQ(rc, 1) << report;
    EXPECT_NE(report.find("box van-7: expected 22 received 18 missing 4 11-12,21-22"), std::string::npos) << report;
}

TEST_F(AuditOnly, RefusesABadCommandLine) {
    // The first element names its type so that the compiler can deduce the list's element type;
    // the bare braces after it rely on that.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--audit-only"}, {"--audit-only", "--broker", "nohost"},
          {"--audit-only", "--broker", "127.0.0.1:0"}, {"--audit-only", "--broker", "h:1", "--duration", "-1"},
          {"--audit-only", "--broker", "h:1", "--prefix", "a/#"}, {"--frobnicate"}}) {
        std::vector<std::string> argv = {std::string(TELK_BIN_DIR) + "/fleet-sim"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProgram p(argv);
        p.rest();
        EXPECT_EQ(p.wait(), 2) << args.back();
    }
}

}  // namespace
