// SPDX-License-Identifier: MIT
// The audit: what every box's uplink delivered, counted from the messages
// the broker hands a subscriber of the fleet's topics.
//
//   PREFIX/BOX/records[/zstd], PREFIX/BOX/events[/zstd]  batches of records
//   PREFIX/BOX/status                                     online / offline
//
// Per box it keeps the sequence numbers seen (as ranges, so memory follows
// the gaps, not the records), the numbers a full store gave up (its gap
// records), the last number the box says it assigned (the status message's
// last_seq), the delays of records made while the box was connected (a
// histogram of 1 % steps), and when its connections came. Nothing is kept
// per record, so a day of a large fleet fits.
//
// After a fault ends (a cut-off lifted, a broker node started again) it
// also times each affected box's drain: from the box's restore to the first
// arrival after which the box's records are there without a hole from its
// first number up to a record made after the restore. Everything it
// committed before its link came back is then at the broker.
#ifndef FLEET_AUDIT_H
#define FLEET_AUDIT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fleet {

// Closed ranges of numbers [first, last], merged as they touch.
class Ranges {
public:
    // False when n was already in (a duplicate).
    bool add(int64_t n);
    void add(int64_t first, int64_t last);
    bool contains(int64_t n) const;
    int64_t lowest() const;   // -1 when empty
    int64_t highest() const;  // -1 when empty
    // The numbers of [first, last] not in, as ranges.
    std::vector<std::pair<int64_t, int64_t>> gaps(int64_t first, int64_t last) const;
    bool empty() const { return r_.empty(); }

private:
    std::map<int64_t, int64_t> r_;  // first -> last
};

// Delays in milliseconds, in buckets 1 % apart from 1 ms up.
class Delays {
public:
    void add(int64_t ms);
    void merge(const Delays& other);
    int64_t count() const { return count_; }
    // The q-quantile (0.5 median, 0.99) in ms; -1 with no samples.
    int64_t quantile(double q) const;

private:
    std::vector<uint32_t> buckets_;
    int64_t count_ = 0;
};

// One box's drain after one fault's end.
struct DrainWatch {
    size_t fault = 0;        // index into the audit's faults
    int64_t restore_ms = 0;  // when the box's link was given back
    int64_t after_seq = -1;  // the lowest number seen of a record made since
    int64_t drained_ms = -1;    // the arrival that completed it
    int64_t reconnect_ms = -1;  // its first connection since the restore
};

struct BoxAudit {
    Ranges seen;
    Ranges dropped;        // given up by the box's full store (gap records)
    int64_t last_seq = 0;  // the box's own word (status), 0 unknown
    int64_t records = 0, duplicates = 0, malformed = 0;
    Delays delays;
    int64_t connections = 0;
    bool online = false;
    int64_t online_since_ms = 0;
    int64_t backlog = 0;  // records the box still holds, as its last status said
    bool stopped = false;  // its last status was a clean "offline" (uplinkd stopped)
    std::vector<std::pair<int64_t, int64_t>> excluded;  // record times not counted as connected
    std::vector<DrainWatch> drains;  // one per fault the box was in
};

// A fault's drain over its boxes: how many drained, how long the median and
// the slowest took from their restore, and their reconnections after it.
struct FaultDrain {
    std::string fault;
    int64_t boxes = 0, drained = 0;
    int64_t median_ms = -1, slowest_ms = -1;  // -1: no box drained
    std::string slowest_box;
    int64_t reconnections = 0, peak_reconnections = 0;  // peak in one second
};

struct Totals {
    int64_t boxes = 0, expected = 0, received = 0, missing = 0, dropped = 0, held = 0, duplicates = 0, malformed = 0;
    Delays delays;
    // Each box's first connection, and its later ones (the storm after an
    // outage): peaks in one second, rates from the first to the last.
    int64_t connections = 0, peak_connections = 0, reconnections = 0, peak_reconnections = 0;
    double connection_rate = 0, reconnection_rate = 0;
    int64_t messages = 0, bytes = 0;
    double seconds = 0;  // the audit's window, or first to last message
};

class Audit {
public:
    explicit Audit(std::string prefix = "telematics");

    // Where the counting starts per box: 1 for a fleet whose stores began
    // with this run; with from_first_seen, the lowest number received (a
    // fleet audited from the middle of its life).
    void count_from_first_seen(bool on) { from_first_seen_ = on; }

    // One message as the broker delivered it, at arrival_ms (system clock);
    // retained: the broker's stored copy, sent at subscription.
    void message(const std::string& topic, const std::string& payload, int64_t arrival_ms, bool retained = false);
    // Record times of a box not counted as connected (a cut-off the run
    // made, the link silent before keep-alive noticed).
    void exclude(const std::string& box, int64_t from_ms, int64_t to_ms);
    // The span the rates are over (the audit's own start and end); without
    // it, first to last message.
    void window(int64_t from_ms, int64_t to_ms) {
        window_from_ = from_ms;
        window_to_ = to_ms;
    }
    // A box's own last word when it stopped (uplinkd's status as its
    // socket gave it): the numbers it assigned and what it still holds.
    // Counts only when the broker brought no clean stop of the box.
    void final_status(const std::string& box, const std::string& json);
    // A box expected even when nothing of it arrived.
    void expect_box(const std::string& box);
    // The fault named fault (the run's words for it) ended for box at
    // restore_ms (system clock): its drain is timed from there.
    void restored(const std::string& fault, const std::string& box, int64_t restore_ms);
    // Every fault's drain, in the order the faults first ended.
    std::vector<FaultDrain> drains() const;

    const std::map<std::string, BoxAudit>& boxes() const { return boxes_; }
    // A box's range [first, last] counted, and what of it never arrived.
    int64_t first_counted(const BoxAudit& b) const;
    int64_t expected(const BoxAudit& b) const;
    // Numbers never received, less those the box's store gave up (its gap
    // records) and those a stopped box still holds (its last status's
    // backlog, the highest numbers: they go at its next start).
    std::vector<std::pair<int64_t, int64_t>> missing(const BoxAudit& b) const;
    int64_t held(const BoxAudit& b) const;
    Totals totals() const;
    // For the progress line: boxes online, and the backlog they reported.
    int64_t online() const;
    int64_t backlog() const;
    // The report: the fleet's lines, then a line per box when verbose.
    std::string report(bool verbose) const;
    // True when every committed record of every box arrived (or was given
    // up by the box's own full store, which its gap record says).
    bool clean() const;
    // clean(), and nothing left held by a box: every committed record is at
    // the broker. A fleet none of whose boxes ever got through holds all it
    // made, loses nothing, and is still not a success.
    bool delivered() const;

private:
    void batch(BoxAudit& box, const std::string& name, const std::string& json, int64_t arrival_ms);
    void status(BoxAudit& box, const std::string& json, int64_t arrival_ms, bool retained);
    bool excluded(const BoxAudit& box, int64_t t_ms) const;
    // A batch's new records (number, record time) against the box's drains.
    void drain(BoxAudit& box, const std::vector<std::pair<int64_t, int64_t>>& made, int64_t arrival_ms);

    std::string prefix_;
    bool from_first_seen_ = false;
    std::map<std::string, BoxAudit> boxes_;
    std::vector<std::string> faults_;
    std::map<int64_t, int64_t> connects_per_second_, reconnects_per_second_;
    int64_t messages_ = 0, bytes_ = 0, first_ms_ = -1, last_ms_ = -1;
    int64_t window_from_ = -1, window_to_ = -1;
};

// "2027-01-02T10:05:11.123Z" (seconds fraction optional) in ms since the
// epoch; -1 when it is not such a time.
int64_t parse_utc_ms(const std::string& text);

// A zstd frame's content, or false when it is not one or would pass limit.
bool unzstd(const std::string& in, std::string& out, size_t limit);

}  // namespace fleet

#endif
