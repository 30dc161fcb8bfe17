// SPDX-License-Identifier: MIT
// The audit's counting, fed messages as a broker would deliver them.
#include <zstd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit.h"

namespace {

const int64_t kT0 = fleet::parse_utc_ms("2027-01-02T10:00:00.000Z");

std::string utc(int64_t ms) {
    const time_t s = static_cast<time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// A batch of samples with these numbers, each made at kT0 + its number in s.
std::string batch(const std::string& box, const std::vector<int64_t>& seqs) {
    nlohmann::json m = {{"box", box}, {"records", nlohmann::json::array()}};
    for (int64_t s : seqs)
        m["records"].push_back({{"seq", s}, {"t", utc(kT0 + s * 1000)}, {"kind", "sample"}, {"values", {{"v", s}}}});
    return m.dump();
}

std::string status(const std::string& box, const char* state, int64_t last_seq) {
    return nlohmann::json{{"box", box}, {"state", state}, {"last_seq", last_seq}, {"backlog", {{"records", 0}}}}
        .dump();
}

std::string zstd(const std::string& text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(&out[0], out.size(), text.data(), text.size(), 3));
    return out;
}

TEST(FleetRanges, MergesAndFindsGaps) {
    fleet::Ranges r;
    for (int64_t n : {5, 1, 2, 9, 3, 10, 7})
        EXPECT_TRUE(r.add(n));
    EXPECT_FALSE(r.add(2));
    r.add(20, 25);
    r.add(24, 30);
    EXPECT_EQ(r.lowest(), 1);
    EXPECT_EQ(r.highest(), 30);
    using G = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(r.gaps(1, 32), (G{{4, 4}, {6, 6}, {8, 8}, {11, 19}, {31, 32}}));
    EXPECT_EQ(r.gaps(21, 29), G{});
    EXPECT_EQ(fleet::Ranges().gaps(3, 4), (G{{3, 4}}));
}

TEST(FleetAudit, CountsMissingDuplicatesAndWhatTheBoxSaysItAssigned) {
    fleet::Audit a;
    const int64_t at = kT0 + 60000;
    a.message("telematics/b1/status", status("b1", "online", 0), kT0);
    a.message("telematics/b1/records", batch("b1", {1, 2, 3}), at);
    a.message("telematics/b1/records", batch("b1", {3, 5}), at);       // 3 again: a duplicate
    a.message("telematics/b1/events/zstd", zstd(batch("b1", {6})), at);
    // The box assigned up to 8: 4, 7 and 8 never came.
    a.message("telematics/b1/status", status("b1", "online", 8), at);
    a.message("telematics/b2/records", batch("b2", {1, 2}), at);
    a.message("telematics/b2/status", status("b2", "offline", 2), at);
    const fleet::BoxAudit& b1 = a.boxes().at("b1");
    EXPECT_EQ(a.expected(b1), 8);
    EXPECT_EQ(b1.records, 5);
    EXPECT_EQ(b1.duplicates, 1);
    using G = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(a.missing(b1), (G{{4, 4}, {7, 8}}));
    EXPECT_TRUE(a.missing(a.boxes().at("b2")).empty());
    const fleet::Totals t = a.totals();
    EXPECT_EQ(t.boxes, 2);
    EXPECT_EQ(t.expected, 10);
    EXPECT_EQ(t.received, 7);
    EXPECT_EQ(t.missing, 3);
    EXPECT_EQ(t.messages, 7);
    EXPECT_FALSE(a.clean());
    const std::string report = a.report(true);
    EXPECT_NE(report.find("missing 3"), std::string::npos) << report;
    EXPECT_NE(report.find("box b1: expected 8 received 5 missing 3 4,7-8 duplicates 1"), std::string::npos) << report;
}

TEST(FleetAudit, NumbersAFullStoreGaveUpAreNotMissing) {
    fleet::Audit a;
    a.message("telematics/b1/records", batch("b1", {1, 2}), kT0);
    nlohmann::json gap = {{"box", "b1"},
                          {"records",
                           {{{"seq", 9}, {"t", utc(kT0)}, {"kind", "gap"},
                             {"values", {{"dropped", 4}, {"from_seq", 3}, {"to_seq", 6}}}}}}};
    a.message("telematics/b1/events", gap.dump(), kT0);
    a.message("telematics/b1/records", batch("b1", {7, 8, 10}), kT0);
    EXPECT_TRUE(a.clean());
    EXPECT_TRUE(a.delivered());
    EXPECT_EQ(a.totals().dropped, 4);
    EXPECT_EQ(a.totals().missing, 0);
    // A gap record claiming numbers above its own is no excuse.
    gap["records"][0]["seq"] = 11;
    gap["records"][0]["values"]["to_seq"] = 12;
    gap["records"][0]["values"]["from_seq"] = 12;
    a.message("telematics/b1/events", gap.dump(), kT0);
    a.message("telematics/b1/records", batch("b1", {13}), kT0);
    EXPECT_EQ(a.totals().missing, 1);
}

TEST(FleetAudit, WhatAStoppedBoxStillHoldsIsNotMissing) {
    fleet::Audit a;
    a.message("telematics/b1/records", batch("b1", {1, 2, 3, 5, 6, 7, 8}), kT0);
    // uplinkd stopped holding two records (the highest: 9 and 10); 4 is lost.
    nlohmann::json off = {{"box", "b1"}, {"state", "offline"}, {"last_seq", 10}, {"backlog", {{"records", 2}}}};
    a.message("telematics/b1/status", off.dump(), kT0);
    using G = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(a.missing(a.boxes().at("b1")), (G{{4, 4}}));
    EXPECT_EQ(a.totals().held, 2);
    // Held is not lost, but not delivered either: no success.
    EXPECT_FALSE(a.delivered());
    // The broker's will says offline with no backlog: nothing is held.
    a.message("telematics/b1/status", R"({"box":"b1","state":"offline"})", kT0);
    EXPECT_EQ(a.missing(a.boxes().at("b1")), (G{{4, 4}, {9, 10}}));
    // A box that never reached the broker again tells only fleet-sim, through
    // the status its socket gave at the end.
    a.message("telematics/b2/records", batch("b2", {1, 2, 3, 4, 5}), kT0);
    a.final_status("b2", R"({"last_seq": 9, "backlog": {"records": 3}})");
    EXPECT_EQ(a.missing(a.boxes().at("b2")), (G{{6, 6}}));
    EXPECT_EQ(a.held(a.boxes().at("b2")), 3);
}

TEST(FleetAudit, AMessageThatIsNotABoxsBatchIsCountedNotTrusted) {
    fleet::Audit a;
    for (const std::string& bad : {std::string("{not json"), std::string("[]"), batch("other", {1}),
                                   std::string(R"({"box":"b1","records":[{"seq":"1"},{"seq":-2},{"seq":1}]})"),
                                   std::string("\x28\xb5\x2f\xfd garbage")})
        a.message("telematics/b1/records", bad, kT0);
    a.message("telematics/b1/records/zstd", "not a frame", kT0);
    a.message("elsewhere/b1/records", batch("b1", {5}), kT0);
    a.message("telematics/b1/other", batch("b1", {5}), kT0);
    const fleet::BoxAudit& b = a.boxes().at("b1");
    EXPECT_EQ(b.malformed, 7);
    EXPECT_EQ(b.records, 1);  // the one well-formed record of the list
    EXPECT_EQ(a.totals().messages, 6);  // the two of other topics are not the fleet's
}

TEST(FleetAudit, FromTheFirstNumberSeenWhenAuditingAFleetMidLife) {
    fleet::Audit a;
    a.count_from_first_seen(true);
    a.message("telematics/b1/records", batch("b1", {501, 502, 504}), kT0);
    EXPECT_EQ(a.totals().expected, 4);
    EXPECT_EQ(a.totals().missing, 1);
}

TEST(FleetAudit, DelaysOnlyOfRecordsMadeWhileConnected) {
    fleet::Audit a;
    // Backlog made before the connection: not counted.
    a.message("telematics/b1/status", status("b1", "online", 0), kT0 + 100 * 1000);
    a.message("telematics/b1/records", batch("b1", {1, 2, 3}), kT0 + 101 * 1000);
    // Live records: made at kT0 + s, arriving 200 ms later, one 2 s late.
    for (int64_t s = 101; s <= 200; ++s)
        a.message("telematics/b1/records", batch("b1", {s}), kT0 + s * 1000 + (s == 150 ? 2000 : 200));
    // A window the run cut off: its records are not "connected".
    a.exclude("b1", kT0 + 201 * 1000, kT0 + 210 * 1000);
    a.message("telematics/b1/records", batch("b1", {205}), kT0 + 300 * 1000);
    const fleet::Totals t = a.totals();
    EXPECT_EQ(t.delays.count(), 100);
    EXPECT_NEAR(t.delays.quantile(0.5), 200, 2);
    EXPECT_NEAR(t.delays.quantile(0.99), 200, 2);
    EXPECT_NEAR(t.delays.quantile(1.0), 2000, 20);
}

TEST(FleetAudit, ReconnectionStormPeakFromStatusMessages) {
    fleet::Audit a;
    // The broker's retained copies at subscription are no connections; ten
    // boxes connect in the first second, then lose the broker and come back
    // over three seconds, six of them in one.
    const int64_t back[] = {10000, 11000, 11100, 11200, 11300, 11400, 11500, 12999, 12999, 12000};
    for (int i = 0; i < 10; ++i) {
        const std::string box = "b" + std::to_string(i);
        a.message("telematics/" + box + "/status", status(box, "online", 0), kT0 - 60000, true);
        a.message("telematics/" + box + "/status", status(box, "online", 0), kT0 + 10 * i);
        a.message("telematics/" + box + "/status", R"({"state":"offline"})", kT0 + 5000);
        a.message("telematics/" + box + "/status", status(box, "online", 0), kT0 + back[i]);
    }
    // A box whose node died comes back on another one: no offline between.
    a.message("telematics/b0/status", status("b0", "online", 0), kT0 + 20000);
    const fleet::Totals t = a.totals();
    EXPECT_EQ(t.connections, 21);
    EXPECT_EQ(t.peak_connections, 10);
    EXPECT_EQ(t.reconnections, 11);
    EXPECT_EQ(t.peak_reconnections, 6);
    EXPECT_NEAR(t.reconnection_rate, 11.0 / 11, 0.01);  // seconds 10 to 20
    EXPECT_EQ(a.online(), 10);
}

TEST(FleetAudit, DrainEndsWhenEverythingUpToARecordMadeSinceTheRestoreArrived) {
    // Record n is made at kT0 + n s. The cut ends at kT0 + 6.5 s for every box.
    fleet::Audit a;
    const int64_t restore = kT0 + 6500;
    for (const char* box : {"b1", "b2", "b3", "b4"}) {
        a.message(std::string("telematics/") + box + "/records", batch(box, {1, 2, 3}), kT0 + 3100);
        a.restored("cut of 4 boxes", box, restore);
    }
    // b1: it reconnects, the new records come first and the backlog after.
    a.message("telematics/b1/status", status("b1", "online", 0), kT0 + 9000);
    a.message("telematics/b1/records", batch("b1", {8, 9}), kT0 + 9500);
    EXPECT_EQ(a.drains()[0].drained, 0);
    a.message("telematics/b1/records", batch("b1", {4, 5, 6, 7}), kT0 + 12000);
    // b2: everything before the restore is there, but no record since is
    // yet: not drained until one is.
    a.message("telematics/b2/records", batch("b2", {4, 5, 6}), kT0 + 6000);
    EXPECT_EQ(a.drains()[0].drained, 1);
    a.message("telematics/b2/records", batch("b2", {7}), kT0 + 7200);
    // b3 never sends again. b4's store gave 4 to 6 up: no hole to wait for.
    nlohmann::json gap = {{"box", "b4"},
                          {"records",
                           {{{"seq", 7}, {"t", utc(kT0 + 7000)}, {"kind", "gap"},
                             {"values", {{"dropped", 3}, {"from_seq", 4}, {"to_seq", 6}}}}}}};
    a.message("telematics/b4/events", gap.dump(), kT0 + 8000);
    // A later outage of b1 alone is a fault of its own, reported apart; the
    // connection after its restore is its reconnection, not the cut's.
    a.restored("outage", "b1", kT0 + 20000);
    a.message("telematics/b1/status", status("b1", "online", 0), kT0 + 21000);
    a.message("telematics/b1/records", batch("b1", {10, 19, 20, 21}), kT0 + 21500);
    EXPECT_EQ(a.drains()[1].drained, 0);  // 11 to 18 are still on the way
    a.message("telematics/b1/records", batch("b1", {11, 12, 13, 14, 15, 16, 17, 18}), kT0 + 23000);

    const std::vector<fleet::FaultDrain> d = a.drains();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].fault, "cut of 4 boxes");
    EXPECT_EQ(d[0].boxes, 4);
    EXPECT_EQ(d[0].drained, 3);
    EXPECT_EQ(d[0].slowest_ms, 5500);  // b1, drained at 12 s
    EXPECT_EQ(d[0].slowest_box, "b1");
    EXPECT_EQ(d[0].median_ms, 1500);   // 700 ms (b2), 1.5 s (b4), 5.5 s (b1)
    EXPECT_EQ(d[0].reconnections, 1);
    EXPECT_EQ(d[0].peak_reconnections, 1);
    EXPECT_EQ(d[1].fault, "outage");
    EXPECT_EQ(d[1].drained, 1);
    EXPECT_EQ(d[1].slowest_ms, 3000);
    EXPECT_EQ(d[1].reconnections, 1);
    const std::string report = a.report(false);
    EXPECT_NE(report.find("fleet: drain after cut of 4 boxes: 3 of 4 boxes drained, median 1.5 s, slowest 5.5 s (b1); "
                          "reconnections 1, peak 1 in one second\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("fleet: drain after outage: 1 of 1 boxes drained"), std::string::npos) << report;
}

TEST(FleetAudit, ParsesRecordTimes) {
    struct Case {
        const char* text;
        int64_t ms;  // from kT0, or -1 for refused
    } cases[] = {
        {"2027-01-02T10:00:00.000Z", 0}, {"2027-01-02T10:00:01.5Z", 1500}, {"2027-01-02T10:00:00Z", 0},
        {"2027-01-02T10:00:00.123456Z", 123}, {"2027-01-02 10:00:00Z", -1}, {"2027-01-02T10:00:00", -1},
        {"2027-13-02T10:00:00Z", -1},     {"2027-01-02T10:00:00.Z", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fleet::parse_utc_ms(c.text), c.ms < 0 ? -1 : kT0 + c.ms) << c.text;
}

}  // namespace
