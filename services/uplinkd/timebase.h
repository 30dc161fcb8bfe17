// SPDX-License-Identifier: MIT
// Record time. Every record is stamped on the boot time clock, which never
// jumps; its UTC is that stamp plus an offset known once a trusted source
// gave the time: the system clock while the kernel calls it synchronised,
// or the receiver's time from a fix. Until then records carry no UTC (the
// store dates them later), and a system clock set while running moves
// nothing already stamped.
#ifndef UPLINKD_TIMEBASE_H
#define UPLINKD_TIMEBASE_H

#include <cstdint>

namespace uplinkd {

class TimeBase {
public:
    // A reading of the system clock at a boot time stamp, and whether the
    // kernel (or the configured command) calls it synchronised.
    void system_reading(int64_t mono_ms, int64_t system_ms, bool synchronised);
    // The receiver's UTC at a boot time stamp (from a sentence with a fix).
    void receiver_reading(int64_t mono_ms, int64_t utc_ms);

    bool known() const { return known_; }
    int64_t offset() const { return offset_; }
    // UTC for a boot time stamp, -1 while none is known.
    int64_t utc(int64_t mono_ms) const { return known_ ? mono_ms + offset_ : -1; }
    // Where the time comes from: "none", "system", "receiver".
    const char* source() const { return source_; }

private:
    bool known_ = false;
    bool synchronised_ = false;
    int64_t offset_ = 0;
    const char* source_ = "none";
};

}  // namespace uplinkd

#endif
