// SPDX-License-Identifier: MIT
#include "audit.h"

#include <zstd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace fleet {

// ---- Ranges -----------------------------------------------------------

bool Ranges::add(int64_t n) {
    // Returns false for a number already held, which is how batch() tells a duplicate record from
    // a new one.
    if (contains(n))
        return false;
    add(n, n);
    return true;
}

// Keeps the stored ranges disjoint and never touching, which the other methods rely on. With 1-3
// and 7-9 stored, adding 4-6 takes 1-3 in because 3 + 1 reaches 4, then 7-9 because 7 is not above
// 6 + 1, and leaves the single range 1-9. A reversed range is ignored.
void Ranges::add(int64_t first, int64_t last) {
    if (last < first)
        return;
    // Swallow every range that overlaps or touches [first, last].
    auto it = r_.upper_bound(first);
    // One look back is enough: the ranges don't touch, so those before this one end lower still. A
    // range that starts exactly at first is also found here, since upper_bound steps past it.
    if (it != r_.begin()) {
        auto prev = std::prev(it);
        if (prev->second + 1 >= first) {
            first = prev->first;
            last = std::max(last, prev->second);
            it = r_.erase(prev);
        }
    }
    while (it != r_.end() && it->first <= last + 1) {
        last = std::max(last, it->second);
        it = r_.erase(it);
    }
    r_[first] = last;
}

// The range with the greatest start not above n is the sole candidate, so a single lookup decides.
bool Ranges::contains(int64_t n) const {
    auto it = r_.upper_bound(n);
    return it != r_.begin() && std::prev(it)->second >= n;
}

// The -1 for an empty set can't be mistaken for a record number in a box's seen set, as batch()
// refuses numbers below 1.
int64_t Ranges::lowest() const { return r_.empty() ? -1 : r_.begin()->first; }
int64_t Ranges::highest() const { return r_.empty() ? -1 : r_.rbegin()->second; }

// Walks the ranges with next as the lowest number not yet dealt with. For 3-4 and 8-9 stored,
// gaps(1, 10) yields 1-2, 5-7 and 10-10. An empty set yields the whole of [first, last], and last
// below first yields nothing.
std::vector<std::pair<int64_t, int64_t>> Ranges::gaps(int64_t first, int64_t last) const {
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t next = first;
    for (auto it = r_.begin(); it != r_.end() && next <= last; ++it) {
        if (it->second < next)
            continue;
        // The stored range may begin beyond last, so the hole is cut off there.
        if (it->first > next)
            out.emplace_back(next, std::min(last, it->first - 1));
        next = std::max(next, it->second + 1);
    }
    if (next <= last)
        out.emplace_back(next, last);
    return out;
}

// ---- Delays -----------------------------------------------------------

namespace {
// Bucket bounds grow by 1% a step, so the relative error of a quantile stays about the same for
// short and long delays while the table stays small.
const double kStep = std::log(1.01);

// Bucket b holds the delays for which ms + 1 lies from 1.01^b up to 1.01^(b+1). A delay of 100 ms
// gives ln(101) / ln(1.01) = 463.8, so bucket 463, which value_of turns back into 100. Zero and
// negative delays, as when the two clocks disagree, share bucket 0.
size_t bucket_of(int64_t ms) {
    return ms <= 0 ? 0 : static_cast<size_t>(std::log(static_cast<double>(ms) + 1) / kStep);
}
// The middle of a bucket, in ms.
int64_t value_of(size_t bucket) {
    return static_cast<int64_t>(std::llround(std::exp((static_cast<double>(bucket) + 0.5) * kStep) - 1));
}
}  // namespace

void Delays::add(int64_t ms) {
    const size_t b = bucket_of(ms);
    if (b >= buckets_.size())
        buckets_.resize(b + 1);
    ++buckets_[b];
    ++count_;
}

// Bucket bounds are the same in all instances, so adding the counts gives what one histogram fed
// with both sets of samples would hold.
void Delays::merge(const Delays& other) {
    if (other.buckets_.size() > buckets_.size())
        buckets_.resize(other.buckets_.size());
    for (size_t i = 0; i < other.buckets_.size(); ++i)
        buckets_[i] += other.buckets_[i];
    count_ += other.count_;
}

// Returns -1 without samples. Otherwise it adds up buckets until the wanted rank is reached: with
// 3 samples and q = 0.5 the rank is ceil(1.5) = 2. The floor of 1 on the rank keeps q = 0 from
// stopping at an empty bucket 0.
int64_t Delays::quantile(double q) const {
    if (count_ == 0)
        return -1;
    // The sample of rank ceil(q * n), counted from 1.
    const int64_t rank = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(q * static_cast<double>(count_))));
    int64_t seen = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
        seen += buckets_[i];
        if (seen >= rank)
            return i == 0 ? 0 : value_of(i);
    }
    // Reached only for q above 1, where the rank exceeds the number of samples; the highest bucket
    // answers then.
    return value_of(buckets_.size() - 1);
}

// ---- Time and decompression -------------------------------------------

int64_t parse_utc_ms(const std::string& text) {
    int y, mo, d, h, mi, s, used = 0;
    // %n stores the characters read and doesn't add to the 6 conversions. Asking for exactly 19
    // refuses shortened fields, such as a one-digit month, and fixes where the fraction or the Z
    // must begin.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used != 19)
        return -1;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return -1;
    int64_t ms = 0;
    size_t i = 19;
    if (i < text.size() && text[i] == '.') {
        int digits = 0;
        // Digits after the third are read but dropped, not rounded, so .1239 gives 123. The loop
        // that pads below makes .5 into 500.
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
            if (digits < 3)
                ms = ms * 10 + (text[i] - '0');
        if (digits == 0)
            return -1;
        for (; digits < 3; ++digits)
            ms *= 10;
    }
    // The Z must be the last character, so text with a numeric offset or anything trailing is
    // refused.
    if (i + 1 != text.size() || text[i] != 'Z')
        return -1;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC; mktime would apply the local time zone of the machine and
    // shift the delays.
    return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

// Expects a frame that declares its decompressed size. On failure out may already have been
// overwritten, so callers must go by the result.
bool unzstd(const std::string& in, std::string& out, size_t limit) {
    const unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
    // The declared size is checked before memory is set aside for it, so a small payload can't
    // cause an allocation above limit.
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > limit)
        return false;
    out.assign(static_cast<size_t>(size), '\0');
    const size_t n = ZSTD_decompress(&out[0], out.size(), in.data(), in.size());
    if (ZSTD_isError(n) || n != size)
        return false;
    return true;
}

// ---- Audit ------------------------------------------------------------

namespace {
// A message of the fleet larger than this once decompressed is not one of
// uplinkd's (its own limit is far below), and is counted as malformed.
const size_t kMaxPayload = 16u << 20;
}  // namespace

namespace {
// Declared ahead of its definition because drain() calls it further up.
std::vector<std::pair<int64_t, int64_t>> unaccounted(const Ranges& a, const Ranges& b, int64_t first, int64_t last);
}  // namespace

Audit::Audit(std::string prefix) : prefix_(std::move(prefix)) {}

// The lookup alone creates the entry, so a box that sends nothing still appears in the totals and
// the report.
void Audit::expect_box(const std::string& box) { boxes_[box]; }

// Supplies the closing numbers for a box whose own stop message didn't arrive; one already marked
// stopped keeps what it reported. Both last_seq and the backlog must be present, since missing()
// subtracts the backlog from the numbers up to the last one.
void Audit::final_status(const std::string& name, const std::string& json) {
    BoxAudit& box = boxes_[name];
    // With these arguments the parser returns a discarded value instead of throwing, and that
    // value fails the is_object test.
    const nlohmann::json s = nlohmann::json::parse(json, nullptr, false);
    if (box.stopped || !s.is_object())
        return;
    const auto last = s.find("last_seq");
    const auto backlog = s.find("backlog");
    if (last == s.end() || !last->is_number_integer() || backlog == s.end() || !backlog->is_object() ||
        !backlog->contains("records") || !(*backlog)["records"].is_number_integer())
        return;
    box.last_seq = std::max<int64_t>(box.last_seq, last->get<int64_t>());
    box.backlog = (*backlog)["records"].get<int64_t>();
    box.stopped = true;
}

// Both ends of the window count as inside. It affects the delay samples alone: records made in it
// are still checked for loss and duplicates.
void Audit::exclude(const std::string& box, int64_t from_ms, int64_t to_ms) {
    boxes_[box].excluded.emplace_back(from_ms, to_ms);
}

bool Audit::excluded(const BoxAudit& box, int64_t t_ms) const {
    for (const auto& w : box.excluded)
        if (t_ms >= w.first && t_ms <= w.second)
            return true;
    return false;
}

// Sorts one message by topic. With prefix p, the topic p/b1/records/zstd gives box b1, leaf
// records and a compressed payload. Messages should be passed in order of arrival, because batch()
// judges delays by the connection state that status() last set.
void Audit::message(const std::string& topic, const std::string& payload, int64_t arrival_ms, bool retained) {
    // PREFIX/BOX/LEAF[/zstd]
    const std::string head = prefix_ + "/";
    if (topic.compare(0, head.size(), head) != 0) {
        return;
    }
    const size_t slash = topic.find('/', head.size());
    if (slash == std::string::npos || slash == head.size()) {
        return;
    }
    const std::string name = topic.substr(head.size(), slash - head.size());
    std::string leaf = topic.substr(slash + 1);
    bool zstd = false;
    if (leaf.size() > 5 && leaf.compare(leaf.size() - 5, 5, "/zstd") == 0) {
        zstd = true;
        leaf.resize(leaf.size() - 5);
    }
    // Tested before the counters below, so other topics affect neither the message and byte totals
    // nor the set of boxes.
    if (leaf != "records" && leaf != "events" && leaf != "status") {
        return;
    }
    ++messages_;
    // Counts the payload as it arrived, before decompression, so the byte rate reflects traffic.
    bytes_ += static_cast<int64_t>(payload.size());
    if (first_ms_ < 0)
        first_ms_ = arrival_ms;
    last_ms_ = std::max(last_ms_, arrival_ms);
    BoxAudit& box = boxes_[name];
    if (leaf == "status") {
        status(box, payload, arrival_ms, retained);
        return;
    }
    // Records and events take the same path, so their numbers are checked as one sequence per box.
    if (!zstd) {
        batch(box, name, payload, arrival_ms);
        return;
    }
    std::string text;
    if (!unzstd(payload, text, kMaxPayload)) {
        ++box.malformed;
        return;
    }
    batch(box, name, text, arrival_ms);
}

void Audit::status(BoxAudit& box, const std::string& json, int64_t arrival_ms, bool retained) {
    // An empty retained message clears the topic; nothing to count.
    if (json.empty())
        return;
    const nlohmann::json s = nlohmann::json::parse(json, nullptr, false);
    if (!s.is_object() || !s.contains("state") || !s["state"].is_string()) {
        ++box.malformed;
        return;
    }
    // Only ever raised: an older or retained status that arrives late must not lower the number up
    // to which records are expected.
    if (s.contains("last_seq") && s["last_seq"].is_number_integer())
        box.last_seq = std::max<int64_t>(box.last_seq, s["last_seq"].get<int64_t>());
    const auto backlog = s.find("backlog");
    if (backlog != s.end() && backlog->is_object() && backlog->contains("records") &&
        (*backlog)["records"].is_number_integer())
        box.backlog = (*backlog)["records"].get<int64_t>();
    // The stopped mark is set anew from each valid status, so a box that comes back online loses
    // it and missing() no longer credits its backlog.
    const std::string state = s["state"].get<std::string>();
    // The will (the broker's word for a lost connection) has no backlog;
    // uplinkd's own offline message at a clean stop has.
    box.stopped = state == "offline" && backlog != s.end();
    if (state == "online") {
        // uplinkd says online as it connects (and every status_interval,
        // which fleet-sim's boxes set beyond the run). A retained message
        // is the broker's copy from before the audit began: the box is
        // online, but no connection is seen.
        if (!retained || !box.online) {
            // online_since_ms is the earliest record time batch() accepts for a delay. A retained
            // copy for a box already online must not move it, or valid samples would be lost.
            box.online = true;
            box.online_since_ms = arrival_ms;
        }
        if (!retained) {
            // A box's later connections are the storm after an outage.
            ++(box.connections > 0 ? reconnects_per_second_ : connects_per_second_)[arrival_ms / 1000];
            // Raised after the choice above, which reads it: at 0 the connection goes to the first
            // connections, later ones to the reconnections, keyed by whole second.
            ++box.connections;
            // And a fault's storm: the first since the box's restore, while
            // its drain is still on (a box that kept another node's
            // connection through the fault has none).
            for (DrainWatch& w : box.drains)
                if (w.reconnect_ms < 0 && w.drained_ms < 0 && arrival_ms >= w.restore_ms)
                    w.reconnect_ms = arrival_ms;
        }
    } else if (state == "offline") {
        box.online = false;
    }
}

// A batch that doesn't parse, lacks its records array or names a box other than the topic's counts
// as one malformed item. Past that check, bad records are counted singly and the good ones beside
// them still count.
void Audit::batch(BoxAudit& box, const std::string& name, const std::string& json, int64_t arrival_ms) {
    const nlohmann::json m = nlohmann::json::parse(json, nullptr, false);
    if (!m.is_object() || !m.contains("records") || !m["records"].is_array() || !m.contains("box") ||
        m["box"] != name) {
        ++box.malformed;
        return;
    }
    std::vector<std::pair<int64_t, int64_t>> made;  // for the drains: number, record time
    for (const nlohmann::json& r : m["records"]) {
        if (!r.is_object() || !r.contains("seq") || !r["seq"].is_number_integer() || r["seq"].get<int64_t>() < 1) {
            ++box.malformed;
            continue;
        }
        const int64_t seq = r["seq"].get<int64_t>();
        // A repeat stops here, so it adds no second delay sample and records stays equal to the
        // count of distinct numbers.
        if (!box.seen.add(seq)) {
            ++box.duplicates;
            continue;
        }
        ++box.records;
        const auto kind = r.find("kind");
        const auto values = r.find("values");
        // A gap record reports numbers the box gave up. Record 20 with from_seq 11 and to_seq 15
        // puts 11-15 in dropped, so they don't show as missing. The range must end below the
        // record's own number.
        if (kind != r.end() && *kind == "gap" && values != r.end() && values->is_object()) {
            const auto from = values->find("from_seq"), to = values->find("to_seq");
            if (from != values->end() && to != values->end() && from->is_number_integer() &&
                to->is_number_integer() && to->get<int64_t>() < seq)
                box.dropped.add(from->get<int64_t>(), to->get<int64_t>());
        }
        // The delay counts while connected: made after the connection that
        // carried it began, outside a window the run cut off.
        const auto t = r.find("t");
        if (t == r.end() || !t->is_string())
            continue;
        const int64_t t_ms = parse_utc_ms(t->get<std::string>());
        // Noted before the delay filter below, because a drain has to see records made offline or
        // in an excluded window too.
        if (t_ms >= 0 && !box.drains.empty())
            made.emplace_back(seq, t_ms);
        // A record made before the current connection waited for the link, so its delay would
        // measure the outage rather than the delivery.
        if (t_ms < 0 || !box.online || t_ms < box.online_since_ms || excluded(box, t_ms))
            continue;
        box.delays.add(arrival_ms - t_ms);
    }
    // The holes the batch filled count too, even when it brought nothing new
    // for the drains: the records since the restore may have come first.
    drain(box, made, arrival_ms);
}

// Starts a watch on one box; boxes restored from the same fault share an index into faults_. Call
// it before the batches that follow the restore are passed in, since drain() runs from batch() and
// doesn't look back at earlier ones.
void Audit::restored(const std::string& fault, const std::string& name, int64_t restore_ms) {
    const auto at = std::find(faults_.begin(), faults_.end(), fault);
    DrainWatch w;
    // Taken before push_back, which may invalidate the iterator. For a new fault it equals the old
    // size, the very place the name is then stored.
    w.fault = static_cast<size_t>(at - faults_.begin());
    if (at == faults_.end())
        faults_.push_back(fault);
    w.restore_ms = restore_ms;
    boxes_[name].drains.push_back(w);
}

// A box has drained once its first record made after the restore, and all counted numbers before
// it, are seen or dropped. If 1-50 arrived before the outage and 81 is the first made after it,
// the watch ends with the batch that fills the last hole in 51-80, even if 81 itself came earlier.
void Audit::drain(BoxAudit& box, const std::vector<std::pair<int64_t, int64_t>>& made, int64_t arrival_ms) {
    for (DrainWatch& w : box.drains) {
        if (w.drained_ms >= 0)
            continue;
        // Batches may arrive out of order, so a lower number made since the restore replaces the
        // one noted before.
        for (const auto& r : made)
            if (r.second >= w.restore_ms && (w.after_seq < 0 || r.first < w.after_seq))
                w.after_seq = r.first;
        // Numbers a full store gave up are accounted for, not awaited.
        if (w.after_seq >= 0 && unaccounted(box.seen, box.dropped, first_counted(box), w.after_seq).empty())
            w.drained_ms = arrival_ms;
    }
}

std::vector<FaultDrain> Audit::drains() const {
    std::vector<FaultDrain> out(faults_.size());
    std::vector<std::vector<int64_t>> times(faults_.size());
    std::vector<std::map<int64_t, int64_t>> per_second(faults_.size());
    for (size_t i = 0; i < faults_.size(); ++i)
        out[i].fault = faults_[i];
    for (const auto& kv : boxes_)
        for (const DrainWatch& w : kv.second.drains) {
            FaultDrain& d = out[w.fault];
            ++d.boxes;
            if (w.reconnect_ms >= 0) {
                ++d.reconnections;
                ++per_second[w.fault][w.reconnect_ms / 1000];
            }
            // Watches that haven't drained count in boxes but stay out of the median and the
            // slowest time, so those two must be read beside the drained count.
            if (w.drained_ms < 0)
                continue;
            ++d.drained;
            const int64_t took = w.drained_ms - w.restore_ms;
            times[w.fault].push_back(took);
            if (took > d.slowest_ms) {
                d.slowest_ms = took;
                d.slowest_box = kv.first;
            }
        }
    for (size_t i = 0; i < faults_.size(); ++i) {
        if (!times[i].empty()) {
            std::vector<int64_t>& t = times[i];
            // Puts just the median in its place without a full sort. For an even count it is the
            // lower of the middle two: with 4 times, index 1.
            std::nth_element(t.begin(), t.begin() + static_cast<long>((t.size() - 1) / 2), t.end());
            out[i].median_ms = t[(t.size() - 1) / 2];
        }
        for (const auto& kv : per_second[i])
            out[i].peak_reconnections = std::max(out[i].peak_reconnections, kv.second);
    }
    return out;
}

// Where counting starts from the first number seen, lower numbers aren't reported as lost, which
// suits boxes that were already running. Otherwise, or with nothing seen yet, it starts at 1.
int64_t Audit::first_counted(const BoxAudit& b) const {
    if (!from_first_seen_)
        return 1;
    return b.seen.empty() ? 1 : b.seen.lowest();
}

// The box's own last_seq reveals a lost tail: if it says 100 and 97 is the highest seen, 98-100
// are still owed.
int64_t Audit::expected(const BoxAudit& b) const { return std::max<int64_t>(b.last_seq, b.seen.highest()); }

namespace {
// The numbers of [first, last] in neither a nor b.
std::vector<std::pair<int64_t, int64_t>> unaccounted(const Ranges& a, const Ranges& b, int64_t first, int64_t last) {
    std::vector<std::pair<int64_t, int64_t>> out;
    // Looks for holes of b inside each hole of a. With 1-10 and 20-30 in a and 12-14 in b, the
    // range 1-30 leaves 11-11 and 15-19.
    for (const auto& g : a.gaps(first, last))
        for (const auto& m : b.gaps(g.first, g.second))
            out.push_back(m);
    return out;
}
}  // namespace

std::vector<std::pair<int64_t, int64_t>> Audit::missing(const BoxAudit& b) const {
    std::vector<std::pair<int64_t, int64_t>> out = unaccounted(b.seen, b.dropped, first_counted(b), expected(b));
    // The backlog of a stopped box is charged against the highest unaccounted numbers, going down.
    // With 5-6 and 90-99 open and a backlog of 8, 92-99 count as held and 5-6 and 90-91 remain
    // missing. A box not marked stopped gets no such credit.
    int64_t keep = b.stopped ? b.backlog : 0;
    while (keep > 0 && !out.empty()) {
        auto& top = out.back();
        const int64_t n = top.second - top.first + 1;
        if (n <= keep) {
            keep -= n;
            out.pop_back();
        } else {
            top.second -= keep;
            keep = 0;
        }
    }
    return out;
}

// The counterpart of missing(): the part of the unaccounted numbers that the backlog covers. The
// cap matters when the backlog exceeds them, as it may include records that did arrive.
int64_t Audit::held(const BoxAudit& b) const {
    if (!b.stopped)
        return 0;
    int64_t n = 0;
    for (const auto& r : unaccounted(b.seen, b.dropped, first_counted(b), expected(b)))
        n += r.second - r.first + 1;
    return std::min(n, b.backlog);
}

namespace {
int64_t count_of(const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    int64_t n = 0;
    for (const auto& r : ranges)
        n += r.second - r.first + 1;
    return n;
}
}  // namespace

namespace {
// The most in one second, and the mean rate from the first to the last.
int64_t peak(const std::map<int64_t, int64_t>& per_second, double& rate) {
    int64_t most = 0, all = 0;
    for (const auto& kv : per_second) {
        most = std::max(most, kv.second);
        all += kv.second;
    }
    // Both end seconds count, so a single busy second divides by 1, and quiet seconds between
    // lower the mean: 4 in second 10 and 2 in second 12 give 6 / 3 = 2 per second.
    rate = per_second.empty() ? 0
                              : static_cast<double>(all) /
                                    static_cast<double>(per_second.rbegin()->first - per_second.begin()->first + 1);
    return most;
}
}  // namespace

Totals Audit::totals() const {
    Totals t;
    for (const auto& kv : boxes_) {
        const BoxAudit& b = kv.second;
        ++t.boxes;
        const int64_t first = first_counted(b), last = expected(b);
        // A box with no known numbers has last below first, and the floor keeps it from lowering
        // the sum.
        t.expected += std::max<int64_t>(0, last - first + 1);
        t.received += b.records;
        // Numbers never seen are missing unless a gap record gave them up
        // or the stopped box still holds them.
        const int64_t unseen = count_of(b.seen.gaps(first, last)), miss = count_of(missing(b)), kept = held(b);
        t.missing += miss;
        t.held += kept;
        // Worked out as the remainder, not from the size of the dropped ranges, since those may
        // include numbers that arrived after all. With 10 unseen, 3 missing and 5 held, 2 were
        // dropped.
        t.dropped += unseen - miss - kept;
        t.duplicates += b.duplicates;
        t.malformed += b.malformed;
        t.delays.merge(b.delays);
        t.connections += b.connections;
    }
    t.peak_connections = peak(connects_per_second_, t.connection_rate);
    t.peak_reconnections = peak(reconnects_per_second_, t.reconnection_rate);
    t.reconnections = 0;
    for (const auto& kv : reconnects_per_second_)
        t.reconnections += kv.second;
    t.messages = messages_;
    t.bytes = bytes_;
    // A window that has been set takes precedence over the span between first and last arrival, so
    // quiet time at its ends counts in the rates.
    if (window_from_ >= 0 && window_to_ > window_from_)
        t.seconds = static_cast<double>(window_to_ - window_from_) / 1000.0;
    else if (first_ms_ >= 0)
        t.seconds = static_cast<double>(last_ms_ - first_ms_) / 1000.0;
    return t;
}

namespace {
// Writes at most shown ranges, so 5-6 and 9-9 become 5-6,9, and marks any left out with dots.
std::string ranges_text(const std::vector<std::pair<int64_t, int64_t>>& ranges, size_t shown) {
    std::string s;
    for (size_t i = 0; i < ranges.size() && i < shown; ++i) {
        if (!s.empty())
            s += ",";
        s += std::to_string(ranges[i].first);
        if (ranges[i].second != ranges[i].first)
            s += "-" + std::to_string(ranges[i].second);
    }
    if (ranges.size() > shown)
        s += ",...";
    return s;
}

std::string delay_text(const Delays& d) {
    if (d.count() == 0)
        return "delay -";
    char buf[96];
    std::snprintf(buf, sizeof buf, "delay median %" PRId64 " ms p99 %" PRId64 " ms", d.quantile(0.5),
                  d.quantile(0.99));
    return buf;
}
}  // namespace

std::string Audit::report(bool verbose) const {
    const Totals t = totals();
    char buf[512];
    std::string out;
    std::snprintf(buf, sizeof buf,
                  "fleet: %" PRId64 " boxes, records expected %" PRId64 " received %" PRId64 " missing %" PRId64
                  " dropped-by-box %" PRId64 " held-by-box %" PRId64 " duplicates %" PRId64 " malformed %" PRId64 "\n",
                  t.boxes, t.expected, t.received, t.missing, t.dropped, t.held, t.duplicates, t.malformed);
    out += buf;
    std::snprintf(buf, sizeof buf, "fleet: %s (%" PRId64 " records while connected)\n", delay_text(t.delays).c_str(),
                  t.delays.count());
    out += buf;
    std::snprintf(buf, sizeof buf,
                  "fleet: connections %" PRId64 ", first %.1f/s, peak %" PRId64 " in one second; reconnections %" PRId64
                  ", %.1f/s, peak %" PRId64 " in one second\n",
                  t.connections, t.connection_rate, t.peak_connections, t.reconnections, t.reconnection_rate,
                  t.peak_reconnections);
    out += buf;
    // Keeps the rates finite when there is no span, as with a single message; the line still
    // prints the true span.
    const double secs = t.seconds > 0 ? t.seconds : 1;
    std::snprintf(buf, sizeof buf,
                  "fleet: messages %" PRId64 " (%.1f/s), bytes %" PRId64 " (%.0f/s) over %.1f s\n", t.messages,
                  static_cast<double>(t.messages) / secs, t.bytes, static_cast<double>(t.bytes) / secs,
                  t.seconds);
    out += buf;
    for (const FaultDrain& d : drains()) {
        std::string took = "-";
        if (d.drained > 0) {
            std::snprintf(buf, sizeof buf, "median %.1f s, slowest %.1f s (%s)", d.median_ms / 1000.0,
                          d.slowest_ms / 1000.0, d.slowest_box.c_str());
            // Copied out at once because the next snprintf writes over the same buffer.
            took = buf;
        }
        std::snprintf(buf, sizeof buf,
                      "fleet: drain after %s: %" PRId64 " of %" PRId64 " boxes drained, %s; reconnections %" PRId64
                      ", peak %" PRId64 " in one second\n",
                      d.fault.c_str(), d.drained, d.boxes, took.c_str(), d.reconnections, d.peak_reconnections);
        out += buf;
    }
    if (!verbose)
        return out;
    for (const auto& kv : boxes_) {
        const BoxAudit& b = kv.second;
        const auto miss = missing(b);
        std::snprintf(buf, sizeof buf,
                      "box %s: expected %" PRId64 " received %" PRId64 " missing %" PRId64 "%s%s duplicates %" PRId64
                      " connections %" PRId64 " %s\n",
                      kv.first.c_str(), std::max<int64_t>(0, expected(b) - first_counted(b) + 1), b.records,
                      count_of(miss), miss.empty() ? "" : " ", ranges_text(miss, 8).c_str(), b.duplicates,
                      b.connections, delay_text(b.delays).c_str());
        out += buf;
    }
    return out;
}

int64_t Audit::online() const {
    int64_t n = 0;
    for (const auto& kv : boxes_)
        n += kv.second.online ? 1 : 0;
    return n;
}

// Sums the last backlog reported by each box, running or stopped, unlike held(), which credits
// stopped boxes alone.
int64_t Audit::backlog() const {
    int64_t n = 0;
    for (const auto& kv : boxes_)
        n += kv.second.backlog;
    return n;
}

// Records still held by a stopped box, or given up in a gap record, don't make this false; with no
// boxes it is true.
bool Audit::clean() const {
    for (const auto& kv : boxes_)
        if (!missing(kv.second).empty())
            return false;
    return true;
}

// Stricter than clean(): a stopped box that still holds unseen records makes it false, while
// dropped ones are still accepted.
bool Audit::delivered() const {
    if (!clean())
        return false;
    for (const auto& kv : boxes_)
        if (held(kv.second) > 0)
            return false;
    return true;
}

}  // namespace fleet
