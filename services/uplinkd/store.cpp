// SPDX-License-Identifier: MIT
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "log.h"
#include "payload.h"

namespace uplinkd {
namespace {

// Numbers are reserved this many at a time: one extra sync per block.
constexpr int64_t kReserveBlock = 10000;

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return st_ != nullptr; }
    Statement& bind(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); return *this; }
    Statement& bind(int i, const std::string& v) {
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& null(int i) { sqlite3_bind_null(st_, i); return *this; }
    int step() { return st_ ? sqlite3_step(st_) : SQLITE_MISUSE; }
    bool run() {
        const int rc = step();
        sqlite3_reset(st_);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

bool sync_dir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
}

int64_t read_reservation(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return 0;
    long long v = 0;
    if (std::fscanf(f, "%lld", &v) != 1 || v < 0)
        v = 0;
    std::fclose(f);
    return v;
}

bool corrupt(int rc) {
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

}  // namespace

Store::~Store() { close(); }

void Store::close() {
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool Store::exec(const char* sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        svc::log(LOG_ERR, "store %s: %s", path_.c_str(), msg ? msg : sqlite3_errstr(rc));
        sqlite3_free(msg);
    }
    return rc == SQLITE_OK;
}

int64_t Store::scalar(const char* sql, int64_t fallback) {
    Statement st(db_, sql);
    if (st.step() != SQLITE_ROW || st.is_null(0))
        return fallback;
    return st.integer(0);
}

bool Store::open(const std::string& dir, int64_t max_bytes, const std::string& boot, std::string& error) {
    close();
    dir_ = dir;
    path_ = dir + "/store.db";
    boot_ = boot;
    max_bytes_ = max_bytes;
    if (mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
        error = "cannot make the store's folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    reserved_ = read_reservation(dir_ + "/seq");
    std::string why;
    if (open_file(path_, why) && setup(why))
        return true;
    close();
    move_aside(why);
    if (open_file(path_, error) && setup(error))
        return true;
    close();
    error = "cannot start a store at " + path_ + ": " + error;
    return false;
}

bool Store::open_file(const std::string& path, std::string& error) {
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        error = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    return true;
}

// The schema, WAL with a sync at each commit, and a quick look at the
// file's health. Any failure here means the file cannot be trusted.
bool Store::setup(std::string& error) {
    static const char* const kSetup[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=FULL",
        "PRAGMA journal_size_limit=4194304",
        "CREATE TABLE IF NOT EXISTS records(seq INTEGER PRIMARY KEY, kind TEXT NOT NULL, "
        "utc_ms INTEGER, mono_ms INTEGER NOT NULL, boot TEXT NOT NULL, vals TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
    };
    for (const char* sql : kSetup) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            error = msg ? msg : sqlite3_errmsg(db_);
            sqlite3_free(msg);
            return false;
        }
    }
    {
        Statement check(db_, "PRAGMA quick_check");
        const int rc = check.step();
        if (rc != SQLITE_ROW || check.text(0) != "ok") {
            error = rc == SQLITE_ROW ? check.text(0) : sqlite3_errmsg(db_);
            return false;
        }
    }
    const int64_t meta_seq = scalar("SELECT value FROM meta WHERE key='last_seq'");
    const int64_t row_seq = scalar("SELECT max(seq) FROM records");
    last_seq_ = std::max(meta_seq, row_seq);
    // A new file (the first, or one after a damaged file was moved aside)
    // starts above every number handed out before.
    if (scalar("SELECT count(*) FROM meta") == 0)
        last_seq_ = std::max(last_seq_, reserved_);
    last_acked_ = scalar("SELECT value FROM meta WHERE key='last_acked'");
    dropped_ = scalar("SELECT value FROM meta WHERE key='dropped'");
    offset_applied_ = false;
    return true;
}

// A file that cannot be used is kept for a look later, never deleted.
void Store::move_aside(const std::string& why) {
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string aside = path_ + ".damaged-" + stamp;
    for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n)
        aside = path_ + ".damaged-" + stamp + "." + std::to_string(n);
    svc::log(LOG_ERR, "store %s cannot be used (%s): moved aside to %s, a new store started", path_.c_str(),
             why.c_str(), aside.c_str());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string from = path_ + suffix;
        if (::rename(from.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT)
            svc::log(LOG_ERR, "moving %s aside: %s", from.c_str(), std::strerror(errno));
    }
    sync_dir(dir_);
}

// Writes a reservation above seq before seq is committed, so no number is
// ever handed out twice even when the database is lost.
bool Store::reserve(int64_t seq) {
    if (seq <= reserved_)
        return true;
    const int64_t upto = seq + kReserveBlock;
    const std::string path = dir_ + "/seq";
    const std::string tmp = path + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) {
        svc::log(LOG_ERR, "store: reserving sequence numbers in %s: %s", tmp.c_str(), std::strerror(errno));
        return false;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%" PRId64 "\n", upto);
    const bool ok = write(fd, text, static_cast<size_t>(n)) == n && fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0 || !sync_dir(dir_)) {
        svc::log(LOG_ERR, "store: reserving sequence numbers in %s failed", path.c_str());
        return false;
    }
    reserved_ = upto;
    return true;
}

void Store::add(Record r) {
    if (pending_.size() >= pending_limit) {
        pending_.erase(pending_.begin());
        ++dropped_;
    }
    pending_.push_back(std::move(r));
}

void Store::date_boot(int64_t offset_ms) {
    if (offset_known_ && offset_ms == boot_offset_)
        return;
    boot_offset_ = offset_ms;
    offset_known_ = true;
    offset_applied_ = false;
}

void Store::acknowledge(const std::vector<int64_t>& seqs) {
    for (int64_t s : seqs) {
        acked_.insert(s);
        last_acked_ = std::max(last_acked_, s);
    }
}

bool Store::commit() {
    if (!db_)
        return false;
    if (pending_.empty() && acked_.empty() && (offset_applied_ || !offset_known_))
        return true;
    if (offset_known_)
        for (Record& r : pending_)
            if (r.utc_ms < 0)
                r.utc_ms = r.mono_ms + boot_offset_;
    if (!reserve(last_seq_ + static_cast<int64_t>(pending_.size()) + 1))
        return false;
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    bool ok = true;
    const int64_t seq_start = last_seq_;
    int64_t seq = last_seq_;
    int64_t newest_utc = -1;
    {
        Statement ins(db_, "INSERT INTO records(seq,kind,utc_ms,mono_ms,boot,vals) VALUES(?,?,?,?,?,?)");
        ok = ins.ok();
        for (size_t i = 0; ok && i < pending_.size(); ++i) {
            const Record& r = pending_[i];
            ins.bind(1, ++seq).bind(2, r.kind).bind(4, r.mono_ms).bind(5, boot_).bind(6, r.values);
            if (r.utc_ms >= 0) {
                ins.bind(3, r.utc_ms);
                newest_utc = std::max(newest_utc, r.utc_ms);
            } else {
                ins.null(3);
            }
            ok = ins.run();
        }
    }
    if (ok && !acked_.empty()) {
        Statement del(db_, "DELETE FROM records WHERE seq=?");
        ok = del.ok();
        for (auto it = acked_.begin(); ok && it != acked_.end(); ++it)
            ok = del.bind(1, *it).run();
    }
    if (ok && offset_known_ && !offset_applied_) {
        Statement date(db_, "UPDATE records SET utc_ms=mono_ms+? WHERE utc_ms IS NULL AND boot=?");
        ok = date.bind(1, boot_offset_).bind(2, boot_).run();
    }
    if (ok) {
        Statement meta(db_, "INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)");
        ok = meta.bind(1, std::string("last_seq")).bind(2, seq).run() &&
             meta.bind(1, std::string("last_acked")).bind(2, last_acked_).run();
    }
    last_seq_ = seq;
    if (ok)
        ok = keep_bound(newest_utc);
    if (ok)
        ok = exec("COMMIT");
    if (!ok) {
        const int rc = sqlite3_errcode(db_);
        exec("ROLLBACK");
        last_seq_ = seq_start;
        if (corrupt(rc)) {
            // The file went bad under us: keep what is still in memory and
            // go on in a new file rather than stop recording.
            std::string error;
            const int64_t keep_seq = last_seq_;
            close();
            move_aside(sqlite3_errstr(rc));
            if (!open_file(path_, error) || !setup(error)) {
                svc::log(LOG_ERR, "store: %s", error.c_str());
                close();
            }
            last_seq_ = std::max(last_seq_, keep_seq);
        }
        return false;
    }
    pending_.clear();
    acked_.clear();
    offset_applied_ = offset_known_;
    ++commits_;
    return true;
}

// When the records take more room than allowed, the oldest go, and a gap
// record (numbered like any other) tells the back office how many and from
// when to when. Runs inside the commit's transaction.
bool Store::keep_bound(int64_t now_utc) {
    if (max_bytes_ <= 0)
        return true;
    const int64_t page = scalar("PRAGMA page_size", 4096);
    const int64_t used = (scalar("PRAGMA page_count") - scalar("PRAGMA freelist_count")) * page;
    if (used <= max_bytes_)
        return true;
    const int64_t rows = scalar("SELECT count(*) FROM records");
    if (rows <= 1)
        return true;
    // Down to nine tenths of the bound, so the next commits do not each
    // drop a handful.
    const double excess = static_cast<double>(used - max_bytes_ * 9 / 10) / static_cast<double>(used);
    int64_t n = std::max<int64_t>(1, static_cast<int64_t>(excess * static_cast<double>(rows)) + 1);
    n = std::min(n, rows - 1);
    Statement range(db_, "SELECT min(seq), max(seq), min(utc_ms), max(utc_ms), count(*) FROM "
                         "(SELECT seq, utc_ms FROM records ORDER BY seq LIMIT ?)");
    range.bind(1, n);
    if (range.step() != SQLITE_ROW)
        return false;
    const int64_t from_seq = range.integer(0), to_seq = range.integer(1);
    const int64_t from_t = range.is_null(2) ? -1 : range.integer(2);
    const int64_t to_t = range.is_null(3) ? -1 : range.integer(3);
    const int64_t count = range.integer(4);
    Statement del(db_, "DELETE FROM records WHERE seq<=?");
    if (!del.bind(1, to_seq).run())
        return false;
    dropped_ += count;
    nlohmann::json v = {{"dropped", count}, {"from_seq", from_seq}, {"to_seq", to_seq}};
    if (from_t >= 0)
        v["from"] = utc_text(from_t);
    if (to_t >= 0)
        v["to"] = utc_text(to_t);
    svc::log(LOG_WARNING, "store full (%" PRId64 " bytes): the oldest %" PRId64 " records (%" PRId64 " to %" PRId64
             ") dropped", used, count, from_seq, to_seq);
    if (!reserve(last_seq_ + 1))
        return false;
    Statement ins(db_, "INSERT INTO records(seq,kind,utc_ms,mono_ms,boot,vals) VALUES(?,'gap',?,?,?,?)");
    ins.bind(1, ++last_seq_).bind(3, mono_now_ms()).bind(4, boot_).bind(5, v.dump());
    if (now_utc >= 0)
        ins.bind(2, now_utc);
    else if (offset_known_)
        ins.bind(2, mono_now_ms() + boot_offset_);
    else
        ins.null(2);
    Statement meta(db_, "INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)");
    return ins.run() && meta.bind(1, std::string("last_seq")).bind(2, last_seq_).run() &&
           meta.bind(1, std::string("dropped")).bind(2, dropped_).run();
}

std::vector<Stored> Store::fetch(int64_t after, int64_t upto, int limit) {
    std::vector<Stored> out;
    if (!db_)
        return out;
    Statement st(db_, "SELECT seq, kind, utc_ms, vals FROM records WHERE seq>? AND seq<=? "
                      "AND (utc_ms IS NOT NULL OR boot<>?) ORDER BY seq LIMIT ?");
    st.bind(1, after).bind(2, upto).bind(3, boot_).bind(4, limit + static_cast<int64_t>(acked_.size()));
    while (st.step() == SQLITE_ROW && static_cast<int>(out.size()) < limit) {
        const int64_t seq = st.integer(0);
        if (acked_.count(seq))
            continue;
        out.push_back({seq, st.text(1), st.text(3), st.is_null(2) ? -1 : st.integer(2)});
    }
    return out;
}

StoreStats Store::stats() {
    StoreStats s;
    s.last_acked = last_acked_;
    s.dropped = dropped_;
    s.commits = commits_;
    if (!db_)
        return s;
    Statement st(db_, "SELECT count(*), coalesce(sum(length(vals)+length(kind)+24),0) FROM records");
    if (st.step() == SQLITE_ROW) {
        s.records = st.integer(0) - static_cast<int64_t>(acked_.size());
        s.bytes = st.integer(1);
    }
    s.oldest_utc_ms = scalar("SELECT utc_ms FROM records WHERE utc_ms IS NOT NULL ORDER BY seq LIMIT 1", -1);
    return s;
}

}  // namespace uplinkd
