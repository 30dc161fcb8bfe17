// SPDX-License-Identifier: MIT
// What goes on the wire: a batch of records as one JSON object
//   {"box": ID, "records": [{"seq": N, "t": "2027-01-02T10:05:11.123Z",
//                            "kind": K, "values": {...}}, ...]}
// optionally compressed with zstd; and the clocks the records are dated by.
#ifndef UPLINKD_PAYLOAD_H
#define UPLINKD_PAYLOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "store.h"

namespace uplinkd {

// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_text(int64_t utc_ms);
// The boot time clock (runs on through suspend, never jumps), and the
// system clock, in milliseconds.
int64_t mono_now_ms();
int64_t system_now_ms();
// This boot's identity (the kernel's boot id).
std::string boot_id();

// Builds batches for one box: add() records until full() says the next one
// would pass the size limit.
class Batch {
public:
    Batch(const std::string& box, size_t max_bytes);
    // False (and nothing added) when the record would pass the limit and
    // the batch is not empty; a single record beyond the limit goes alone.
    bool add(const Stored& r);
    bool empty() const { return seqs_.empty(); }
    const std::vector<int64_t>& seqs() const { return seqs_; }
    // The finished JSON text.
    std::string text() const;

private:
    std::string head_;
    std::string body_;
    size_t max_;
    std::vector<int64_t> seqs_;
};

// zstd at a level suited to a small box; empty on failure.
std::string compress(const std::string& text);

}  // namespace uplinkd

#endif
