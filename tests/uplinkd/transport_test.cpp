// SPDX-License-Identifier: MIT
// The store and the transport together against Debian's mosquitto: every
// record arrives (plain, compressed, TLS with a client certificate, with a
// password); a broker outage leaves a backlog that arrives in full while
// live records overtake it; a link gone silent is noticed by the
// keep-alive and a new connection follows; a store too small for the
// outage sends its gap record; a broker that refuses is retried slowly.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <set>

#include "broker.h"
#include "payload.h"
#include "store.h"
#include "transport.h"

using namespace uplinkd_test;
using uplinkd::Record;
using uplinkd::Store;
using uplinkd::Transport;
using uplinkd::TransportSettings;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a transport against a real broker process and checks both ends: what the store still holds,
// and what a collector subscribed to the broker received. Records go from add into the store,
// become visible to the transport at a commit, and leave the store once acknowledged, so an empty
// store is the usual sign that a test may go on. Both programs must be on the path; without
// either, the fixture skips its tests.
bool have_mosquitto() { return shell("command -v mosquitto >/dev/null && command -v openssl >/dev/null"); }

class UplinkdTransport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_mosquitto())
            GTEST_SKIP() << "mosquitto or openssl not installed";
        std::string error;
        ASSERT_TRUE(store_.open(dir_.path() + "/store", 0, "boot", error)) << error;
    }

    // The short reconnect delays, in seconds, keep the tests with an outage from spending their
    // time limits on waiting.
    TransportSettings settings(int port) {
        TransportSettings s;
        s.brokers = {{"127.0.0.1", port}};
        s.box = "box1";
        s.reconnect_min = 0.2;
        s.reconnect_max = 1;
        return s;
    }

    // The number in each record runs on across calls, so no two records of a test carry the same
    // values. The records are only pending until drive or the test commits them.
    void add(int n, const std::string& kind = "position") {
        for (int i = 0; i < n; ++i) {
            const int64_t now = uplinkd::system_now_ms();
            store_.add(Record{kind, "{\"n\":" + std::to_string(added_++) + "}", now, now});
        }
    }

    // The daemon's loop in small: poll, tick, commit every 100 ms, until
    // done() or the time is up.
    bool drive(Transport& t, const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        auto next_commit = Clock::now();
        while (Clock::now() < until) {
            if (done())
                return true;
            // Asked anew each round, because the descriptor and the events wanted change as the
            // transport connects, writes and loses its link.
            pollfd p{t.fd(), t.events(), 0};
            // Capped at 100 ms so that done and the commit below get their turn even when the
            // transport has nothing due for longer.
            const int wait = std::min(100, t.timeout_ms());
            // A negative descriptor means there is nothing to poll; the round then just sleeps
            // until the next tick, which is where a reconnection can be started.
            if (p.fd >= 0) {
                if (poll(&p, 1, wait) > 0)
                    t.on_ready(p.revents);
            } else {
                poll(nullptr, 0, wait);
            }
            t.tick();
            // New records can be fetched only after a commit, and acknowledged ones leave the
            // count with it, so conditions on stats depend on this step.
            if (Clock::now() >= next_commit) {
                store_.commit();
                next_commit = Clock::now() + std::chrono::milliseconds(100);
            }
        }
        // The last round may have met the condition just as the time ran out.
        return done();
    }

    // Declared before the store, so it is destroyed after it: the store closes its files while the
    // directory object still exists.
    TempDir dir_;
    Store store_;
    int added_ = 0;
};

TEST_F(UplinkdTransport, EveryRecordArrivesWhateverTheLink) {
    struct Case {
        const char* name;
        Broker::Mode mode;
        bool zstd;
    };
    const Case cases[] = {{"plain", Broker::Mode::Plain, false},
                          {"zstd", Broker::Mode::Plain, true},
                          {"tls", Broker::Mode::Tls, false},
                          {"password", Broker::Mode::Password, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(make_certificates(dir.path()));
        Broker broker(dir.path(), c.mode);
        ASSERT_TRUE(broker.start());
        // The collector has no certificate or password: where the broker
        // asks for them, its acknowledgements are the evidence.
        std::unique_ptr<Collector> collector;
        if (c.mode == Broker::Mode::Plain)
            collector = std::make_unique<Collector>(broker.port());
        TransportSettings s = settings(broker.port());
        s.zstd = c.zstd;
        s.max_message_bytes = 4096;  // many messages, so batching is at work
        if (c.mode == Broker::Mode::Tls) {
            s.ca = dir.path() + "/ca.pem";
            s.cert = dir.path() + "/client.pem";
            s.key = dir.path() + "/client.key";
        } else if (c.mode == Broker::Mode::Password) {
            s.user = "box";
            s.password = "secret-pw";
        }
        Store& store = store_;
        Transport t(store, s);
        // The counter runs on over the cases while each case has a new transport counting from
        // zero, hence the difference: 2000 for each case.
        const int start = added_;
        add(1000);
        store.commit();
        // The first number of this case's 1000 committed records: with 3000 as the last number it
        // is 2001. The events added next are still pending and get their numbers at a commit
        // inside drive.
        int64_t first = store.last_seq() - 999;
        add(1000, "event");
        // Both counts are needed: records covers what is committed, pending what is not yet, and
        // the events start out in the second.
        ASSERT_TRUE(drive(t, [&] { return store.stats().records == 0 && store.pending() == 0; },
                          std::chrono::seconds(60)))
            << "acknowledged: " << t.status().acked_records;
        EXPECT_EQ(t.status().acked_records, added_ - start);
        if (collector) {
            ASSERT_TRUE(collector->wait([&](const auto& r) { return Collector::complete(r, first, store.last_seq()); },
                                       std::chrono::seconds(30)));
            const auto got = collector->records();
            size_t events = 0;
            for (const auto& r : got)
                if (r.kind == "event") {
                    ++events;
                    EXPECT_NE(r.topic.find("/events"), std::string::npos);
                }
            // At least, not exactly, so that a record delivered twice does not fail the test.
            EXPECT_GE(events, 1000u);
            EXPECT_EQ(got.front().topic, c.zstd ? "telematics/box1/records/zstd" : "telematics/box1/records");
            EXPECT_EQ(got.front().t.size(), 24u) << got.front().t;
        }
    }
}

TEST_F(UplinkdTransport, BacklogArrivesAfterAnOutageAndLiveRecordsOvertakeIt) {
    Broker broker(dir_.path());
    ASSERT_TRUE(broker.start());
    Collector collector(broker.port());
    TransportSettings s = settings(broker.port());
    s.max_message_bytes = 2048;
    s.max_publish_rate = 20;  // the backlog takes a while
    Transport t(store_, s);
    add(100);
    // Empties the store over a working link first, so that what is counted after the outage is the
    // backlog alone.
    ASSERT_TRUE(drive(t, [&] { return store_.stats().records == 0 && store_.pending() == 0; },
                      std::chrono::seconds(30)));
    broker.stop();
    // The outage must have been noticed before the backlog is added; otherwise part of it could be
    // handed to the dying connection.
    ASSERT_TRUE(drive(t, [&] { return !t.status().connected; }, std::chrono::seconds(30)));
    add(8000);  // about 200 messages: ten seconds at the rate
    store_.commit();
    const int64_t backlog_end = store_.last_seq();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(drive(t, [&] { return t.status().connected; }, std::chrono::seconds(30)));
    // Right after the connection: a live record.
    add(1);
    store_.commit();
    const int64_t live = store_.last_seq();
    // The range holds the live record alone, so the fetch turns empty when that one is
    // acknowledged. Five seconds is half of what the backlog needs at 20 messages a second, so a
    // record queued behind it would come too late.
    ASSERT_TRUE(drive(t, [&] { return store_.fetch(live - 1, live, 1).empty(); }, std::chrono::seconds(5)))
        << "the live record waited behind the backlog";
    EXPECT_GT(store_.stats().records, 1000) << "the backlog was still going out";
    ASSERT_TRUE(drive(t, [&] { return store_.stats().records == 0; }, std::chrono::seconds(60)));
    // Covers all three batches: 100 before the outage, 8000 during it and the live one, numbers 1
    // to 8101.
    ASSERT_TRUE(collector.wait([&](const auto& r) { return Collector::complete(r, 1, live); },
                               std::chrono::seconds(30)))
        << "records missing after the outage; backlog ended at " << backlog_end;
}

TEST_F(UplinkdTransport, SilentLinkIsNoticedAndANewConnectionFollows) {
    Broker broker(dir_.path());
    ASSERT_TRUE(broker.start());
    Collector collector(broker.port());
    Proxy proxy(broker.port());
    // Only the transport goes through the proxy; the collector talks to the broker directly and is
    // untouched by the silence.
    TransportSettings s = settings(proxy.port());
    s.keepalive = 5;
    Transport t(store_, s);
    ASSERT_TRUE(drive(t, [&] { return t.status().connected; }, std::chrono::seconds(30)));
    proxy.silent(true);
    add(50);
    const auto went = Clock::now();
    ASSERT_TRUE(drive(t, [&] { return !t.status().connected; }, std::chrono::seconds(30)))
        << "the silent link was not noticed";
    EXPECT_LT(Clock::now() - went, std::chrono::seconds(20));
    // The sum does not depend on whether a commit has already moved the 50 records from pending to
    // stored.
    EXPECT_EQ(store_.stats().records + static_cast<int64_t>(store_.pending()), 50) << "nothing acknowledged";
    proxy.silent(false);
    ASSERT_TRUE(drive(t, [&] { return store_.stats().records == 0 && store_.pending() == 0; },
                      std::chrono::seconds(60)));
    EXPECT_GE(proxy.connections(), 2);
    EXPECT_TRUE(collector.wait([&](const auto& r) { return Collector::complete(r, 1, 50); }, std::chrono::seconds(30)));
}

TEST_F(UplinkdTransport, StoreTooSmallForTheOutageSendsItsGapRecord) {
    // A store of its own, since the fixture's is opened without this bound. As drive commits only
    // the fixture's store, the test has its own loop further down.
    Store small;
    std::string error;
    ASSERT_TRUE(small.open(dir_.path() + "/small", 128 * 1024, "boot", error)) << error;
    Broker broker(dir_.path());
    const std::string pad(200, 'p');
    // 3000 records of 210 bytes make 630,000 bytes of values against a bound of 131,072, so
    // records are dropped before the broker even starts.
    for (int c = 0; c < 30; ++c) {
        for (int i = 0; i < 100; ++i)
            small.add(Record{"position", "{\"pad\":\"" + pad + "\"}", 1700000000000 + i, 0});
        ASSERT_TRUE(small.commit());
    }
    ASSERT_GT(small.stats().dropped, 0);
    ASSERT_TRUE(broker.start());
    Collector collector(broker.port());
    Transport t(small, settings(broker.port()));
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (small.stats().records > 0 && Clock::now() < until) {
        pollfd p{t.fd(), t.events(), 0};
        // Without a descriptor this is a plain sleep of 50 ms: poll returns 0 and on_ready is not
        // called.
        if (poll(p.fd >= 0 ? &p : nullptr, p.fd >= 0 ? 1 : 0, 50) > 0)
            t.on_ready(p.revents);
        t.tick();
        small.commit();
    }
    ASSERT_EQ(small.stats().records, 0);
    ASSERT_TRUE(collector.wait(
        [](const auto& r) { return std::any_of(r.begin(), r.end(), [](const auto& x) { return x.kind == "gap"; }); },
        std::chrono::seconds(30)));
    for (const auto& r : collector.records()) {
        if (r.kind == "gap") {
            // The default of 0 makes a gap record without the count fail as well.
            EXPECT_GT(r.values.value("dropped", 0), 0);
        }
    }
}

TEST_F(UplinkdTransport, RefusingBrokerIsRetriedSlowlyWithAClearLine) {
    struct Case {
        const char* name;
        Broker::Mode mode;
        const char* expect;
    };
    const Case cases[] = {{"unknown CA", Broker::Mode::Tls, "TLS"},
                          {"wrong password", Broker::Mode::Password, "refused"}};
    // Added once for both cases: nothing may be acknowledged, so the second case finds the same 10
    // records.
    add(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(make_certificates(dir.path()));
        Broker broker(dir.path(), c.mode);
        ASSERT_TRUE(broker.start());
        TransportSettings s = settings(broker.port());
        s.reconnect_min = 0.5;
        s.reconnect_max = 2;
        if (c.mode == Broker::Mode::Tls) {
            s.ca = dir.path() + "/other-ca.pem";  // the broker's certificate is not one of it
        } else {
            s.user = "box";
            s.password = "not-the-password";
        }
        rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        // Capture begins before the transport exists and ends after it is destroyed, so the log
        // holds every line it writes to stderr.
        testing::internal::CaptureStderr();
        {
            Transport t(store_, s);
            // The condition is never met, so this runs for the full six seconds.
            drive(t, [] { return false; }, std::chrono::seconds(6));
            EXPECT_FALSE(t.status().connected);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        getrusage(RUSAGE_SELF, &after);
        const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                           (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                           (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                           (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
        EXPECT_NE(log.find(c.expect), std::string::npos) << log;
        EXPECT_EQ(log.find("not-the-password"), std::string::npos) << "the password reached the log";
        size_t attempts = 0;
        // Stepping one past each match keeps find from returning the same one again.
        for (size_t at = 0; (at = log.find("cannot connect", at)) != std::string::npos; ++at)
            ++attempts;
        EXPECT_GE(attempts, 2u) << log;
        // Retrying every 0.5 s for six seconds would give 12 attempts after the first, 13 in all.
        EXPECT_LE(attempts, 13u) << "no back-off: " << log;
        // A loop spinning for the six seconds would use up to six seconds of processor time.
        EXPECT_LT(cpu, 1.5) << "a busy loop while refused";
        EXPECT_EQ(store_.stats().records, 10) << "nothing left the store";
    }
}

}  // namespace
