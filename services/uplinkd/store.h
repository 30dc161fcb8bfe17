// SPDX-License-Identifier: MIT
// The store: every record lives here from the moment it is committed until
// the broker has acknowledged the message that carried it. SQLite in WAL
// mode, one transaction and one sync per commit, so flash sees at most one
// write burst per commit interval whatever the record rate.
//
// Sequence numbers are given at commit, so a number is seen outside only
// once it is on flash. A reservation file above the highest number ever
// committed keeps them unique even when the database itself is lost (a
// damaged file is moved aside and a new one started).
#ifndef UPLINKD_STORE_H
#define UPLINKD_STORE_H

#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace uplinkd {

// A record as the plan makes it. utc_ms is -1 while no trusted clock has
// given the time; mono_ms (boot time clock) then dates it within its boot.
struct Record {
    std::string kind;
    std::string values;  // a JSON object's text
    int64_t utc_ms = -1;
    int64_t mono_ms = 0;
};

// A committed record as the transport reads it.
struct Stored {
    int64_t seq = 0;
    std::string kind;
    std::string values;
    int64_t utc_ms = -1;  // -1: no time known (a record of an earlier boot that never had one)
};

struct StoreStats {
    int64_t records = 0;
    int64_t bytes = 0;
    int64_t oldest_utc_ms = -1;
    int64_t last_acked = 0;
    int64_t dropped = 0;
    int64_t commits = 0;
};

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (or makes) DIR/store.db. A file SQLite cannot read, or one that
    // fails its check, is moved aside and a new one started; false only when
    // no database can be made in dir at all.
    bool open(const std::string& dir, int64_t max_bytes, const std::string& boot, std::string& error);
    void close();
    void set_max_bytes(int64_t max_bytes) { max_bytes_ = max_bytes; }
    bool is_open() const { return db_ != nullptr; }

    // Held in memory until the next commit. Beyond pending_limit records
    // the oldest pending one is dropped and counted (a commit that keeps
    // failing must not grow memory without bound).
    void add(Record r);
    size_t pending() const { return pending_.size(); }

    // The UTC of this boot's boot time clock origin became known: records of
    // this boot without a time get theirs at the next commit.
    void date_boot(int64_t offset_ms);

    // The broker has these records; they are deleted at the next commit and
    // never handed out again.
    void acknowledge(const std::vector<int64_t>& seqs);

    // One transaction: pending records in (numbered), acknowledged ones out,
    // times given, the size bound kept. False with a log line when it failed
    // (the pending records stay for the next try).
    bool commit();

    // Up to limit committed, unacknowledged records with after < seq <=
    // upto, oldest first, that may go out (dated, or of an earlier boot).
    std::vector<Stored> fetch(int64_t after, int64_t upto, int limit);

    // The highest sequence number committed so far (0 for none).
    int64_t last_seq() const { return last_seq_; }
    StoreStats stats();

    static constexpr size_t pending_limit = 200000;

private:
    bool open_file(const std::string& path, std::string& error);
    bool setup(std::string& error);
    bool reserve(int64_t seq);
    bool keep_bound(int64_t now_utc);
    void move_aside(const std::string& why);
    bool exec(const char* sql);
    int64_t scalar(const char* sql, int64_t fallback = 0);

    sqlite3* db_ = nullptr;
    std::string dir_;
    std::string path_;
    std::string boot_;
    int64_t max_bytes_ = 0;
    int64_t last_seq_ = 0;
    int64_t reserved_ = 0;
    int64_t last_acked_ = 0;
    int64_t dropped_ = 0;
    int64_t commits_ = 0;
    int64_t boot_offset_ = 0;
    bool offset_known_ = false;
    bool offset_applied_ = false;
    std::vector<Record> pending_;
    std::set<int64_t> acked_;       // deleted at the next commit
    std::vector<int64_t> deleting_; // being deleted by the commit in progress
};

}  // namespace uplinkd

#endif
