// SPDX-License-Identifier: MIT
// The store on its own: numbering that survives a kill and a lost file,
// acknowledgement, the size bound's gap record, damaged files moved aside,
// and records dated once the clock is known.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "store.h"

namespace fs = std::filesystem;
using uplinkd::Record;
using uplinkd::Store;

namespace {

// Exercises the store through real files: each test gets a directory of its own, and opening a
// second Store on it stands for a restart of the program. Records are added, committed and read
// back with fetch; where a test reopens the store, the first Store ends with its scope before the
// next one opens. The helpers all_seqs and aside give the two views the tests check: which records
// are still to be sent, and which files were set aside.
class UplinkdStore : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/uplinkd-store-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A failed assertion here returns only from this helper, so the test body runs on after it.
    void open(Store& s, int64_t max_bytes = 0, const std::string& boot = "boot-a") {
        std::string error;
        ASSERT_TRUE(s.open(dir_, max_bytes, boot, error)) << error;
    }
    static Record dated(int64_t utc, const std::string& values = "{\"v\":1}") {
        return Record{"sample", values, utc, utc};
    }
    // The lower bound of fetch is exclusive, so 0 takes in record 1; the limit is far above the
    // 4000 records the largest test adds.
    std::vector<int64_t> all_seqs(Store& s) {
        std::vector<int64_t> out;
        for (const auto& r : s.fetch(0, INT64_MAX, 1000000))
            out.push_back(r.seq);
        return out;
    }
    std::vector<fs::path> aside() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("store.db.damaged-", 0) == 0)
                out.push_back(e.path());
        return out;
    }

    std::string dir_;
};

TEST_F(UplinkdStore, NumbersCommittedRecordsAndNeverReusesANumber) {
    {
        Store s;
        open(s);
        for (int i = 0; i < 5; ++i)
            s.add(dated(1000 + i));
        EXPECT_TRUE(s.fetch(0, INT64_MAX, 10).empty()) << "nothing leaves before its commit";
        ASSERT_TRUE(s.commit());
        EXPECT_EQ(all_seqs(s), (std::vector<int64_t>{1, 2, 3, 4, 5}));
        // Fetch leaves acknowledged records out at once; the count in stats is checked only after
        // the next commit.
        s.acknowledge({1, 2, 3, 4, 5});
        EXPECT_TRUE(s.fetch(0, INT64_MAX, 10).empty()) << "acknowledged records are not handed out again";
        ASSERT_TRUE(s.commit());
        EXPECT_EQ(s.stats().records, 0);
        EXPECT_EQ(s.stats().last_acked, 5);
    }
    // All deleted, reopened: numbering goes on above the last one.
    Store s;
    open(s);
    // The store is empty by now, so 6 cannot come from the highest number still stored: the last
    // number has to be kept apart from the records.
    s.add(dated(2000));
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(all_seqs(s), (std::vector<int64_t>{6}));
    EXPECT_EQ(s.stats().last_acked, 5);
}

TEST_F(UplinkdStore, CommittedRecordsSurviveAKill) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child ends by _exit or by the signal, not by returning: otherwise it would run on into
    // the test runner and remove the directory the parent is about to read.
    if (child == 0) {
        Store s;
        std::string error;
        if (!s.open(dir_, 0, "boot-a", error))
            _exit(2);
        for (int c = 0; c < 20; ++c) {
            for (int i = 0; i < 50; ++i)
                s.add(Record{"sample", "{\"i\":" + std::to_string(i) + "}", 1000, 1000});
            if (!s.commit())
                _exit(3);
        }
        s.add(dated(1));  // pending only: gone with the process
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    Store s;
    open(s);
    const auto seqs = all_seqs(s);
    ASSERT_EQ(seqs.size(), 1000u);
    EXPECT_EQ(seqs.front(), 1);
    EXPECT_EQ(seqs.back(), 1000);
    s.add(dated(5));
    ASSERT_TRUE(s.commit());
    EXPECT_EQ(all_seqs(s).back(), 1001);
}

TEST_F(UplinkdStore, FullStoreDropsTheOldestBehindAGapRecord) {
    Store s;
    const int64_t max_bytes = 256 * 1024;
    open(s, max_bytes);
    // Each record holds 211 bytes of values, so 4000 of them come to 844,000 bytes, over three
    // times the 262,144 allowed.
    const std::string values = "{\"text\":\"" + std::string(200, 'x') + "\"}";
    int64_t added = 0;
    for (int c = 0; c < 40; ++c) {
        for (int i = 0; i < 100; ++i)
            s.add(dated(1700000000000 + ++added, values));
        ASSERT_TRUE(s.commit());
    }
    EXPECT_LE(fs::file_size(dir_ + "/store.db"), static_cast<uintmax_t>(max_bytes) * 12 / 10);
    const auto rows = s.fetch(0, INT64_MAX, 1000000);
    ASSERT_FALSE(rows.empty());
    EXPECT_GT(rows.front().seq, 1) << "the oldest went";
    // The newest gap record tells where the records still here begin, and
    // every number is either here or counted as dropped.
    const uplinkd::Stored* gap = nullptr;
    // Rows come in ascending order, so the last match is the newest gap record.
    for (const auto& r : rows)
        if (r.kind == "gap")
            gap = &r;
    ASSERT_NE(gap, nullptr);
    const auto v = nlohmann::json::parse(gap->values);
    EXPECT_EQ(v.at("to_seq").get<int64_t>() + 1, rows.front().seq);
    // Both ends are included: a gap from 1 to 100 counts 100 dropped.
    EXPECT_EQ(v.at("to_seq").get<int64_t>() - v.at("from_seq").get<int64_t>() + 1, v.at("dropped").get<int64_t>());
    EXPECT_TRUE(v.contains("from") && v.contains("to"));
    // Gap records take numbers too, and so are counted among the rows.
    EXPECT_EQ(static_cast<int64_t>(rows.size()) + s.stats().dropped, s.last_seq());
}

TEST_F(UplinkdStore, DamagedOrTruncatedFileIsMovedAsideAndNumberingGoesOn) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& path);
    };
    const Case cases[] = {
        {"garbage", [](const std::string& p) { std::ofstream(p, std::ios::trunc) << std::string(8192, 'z'); }},
        {"truncated", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
    };
    // Both cases run in the same directory, so the second starts from the store the first left and
    // finds one file already aside: the expected count is 1, then 2.
    int64_t last = 0;
    size_t moved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Store s;
            open(s);
            for (int i = 0; i < 3000; ++i)
                s.add(dated(1000 + i, "{\"pad\":\"" + std::string(100, 'p') + "\"}"));
            ASSERT_TRUE(s.commit());
            last = s.last_seq();
        }
        // Checkpointed into the main file, as after a clean stop.
        fs::remove(dir_ + "/store.db-wal");
        // Removing a file that does not exist is no error, so this works whether or not closing
        // the store left the two behind.
        fs::remove(dir_ + "/store.db-shm");
        c.spoil(dir_ + "/store.db");
        Store s;
        open(s);
        EXPECT_EQ(aside().size(), ++moved);
        s.add(dated(9));
        ASSERT_TRUE(s.commit());
        const auto seqs = all_seqs(s);
        ASSERT_EQ(seqs.size(), 1u) << "a new store";
        EXPECT_GT(seqs[0], last) << "no number used twice";
        s.acknowledge(seqs);
        ASSERT_TRUE(s.commit());
    }
}

TEST_F(UplinkdStore, UndatedRecordsWaitForTheTimeOfTheirBoot) {
    {
        Store s;
        open(s, 0, "boot-a");
        s.add(Record{"sample", "{}", -1, 5000});
        s.add(Record{"sample", "{}", -1, 6000});
        ASSERT_TRUE(s.commit());
        EXPECT_TRUE(s.fetch(0, INT64_MAX, 10).empty()) << "no record goes out undated";
        s.add(Record{"sample", "{}", -1, 7000});  // still pending when the time comes
        // The argument is the UTC time at monotonic zero: 1700000000000 plus the record's 5000
        // gives 1700000005000, for committed and pending records alike.
        s.date_boot(1700000000000);
        ASSERT_TRUE(s.commit());
        const auto rows = s.fetch(0, INT64_MAX, 10);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].utc_ms, 1700000005000);
        EXPECT_EQ(rows[2].utc_ms, 1700000007000);
        s.add(Record{"sample", "{}", -1, 1});
        ASSERT_TRUE(s.commit());
    }
    // A record whose boot ended before its time was known goes out without
    // one after the next start, rather than wait for ever.
    Store s;
    open(s, 0, "boot-b");
    // Records 1 to 3 were not acknowledged and are still here; asking above 3 leaves just the
    // fourth.
    const auto rows = s.fetch(3, INT64_MAX, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].utc_ms, 1700000000001) << "dated at commit, after the offset was known";
}

}  // namespace
