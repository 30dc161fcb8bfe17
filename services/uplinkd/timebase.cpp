// SPDX-License-Identifier: MIT
#include "timebase.h"

namespace uplinkd {

// A synchronised system clock is the reference; the daemon follows its
// slow corrections. When it stops being synchronised (a clock set by hand
// is marked so by the kernel) the last offset stays.
void TimeBase::system_reading(int64_t mono_ms, int64_t system_ms, bool synchronised) {
    synchronised_ = synchronised;
    if (!synchronised)
        return;
    offset_ = system_ms - mono_ms;
    known_ = true;
    source_ = "system";
}

// The receiver's time counts while the system clock is not synchronised;
// its seconds come late by the sentence's transfer, well below what a
// record's time needs.
void TimeBase::receiver_reading(int64_t mono_ms, int64_t utc_ms) {
    if (synchronised_)
        return;
    offset_ = utc_ms - mono_ms;
    known_ = true;
    source_ = "receiver";
}

}  // namespace uplinkd
