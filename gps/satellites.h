// SPDX-License-Identifier: MIT
// Satellites in view, assembled from GSV groups.
//
// A receiver reports its satellites as groups of GSV sentences ("message k
// of n"), one group per talker and, from NMEA 4.10 on, per signal. A group
// counts only once complete and in order; it then replaces the group of the
// same talker and signal. The list handed out merges all groups: a
// satellite reported on several signals, or under two talkers, is one
// record with the strongest signal's SNR. A group that is not refreshed for
// kStaleEpochs epochs is forgotten, so a constellation the receiver stops
// reporting leaves the list.
#ifndef GPS_SATELLITES_H
#define GPS_SATELLITES_H

#include <cstddef>

#include "fields.h"
#include "gps.h"

namespace gps {

class Satellites {
public:
    static constexpr size_t kMaxInView = 128;
    static constexpr size_t kMaxPerGroup = 64;
    static constexpr size_t kMaxGroups = 24;
    // Receivers that send GSV only every few seconds keep their list.
    static constexpr unsigned long kStaleEpochs = 10;

    // Takes one GSV sentence; false when it is malformed (then any group in
    // progress is dropped too).
    bool take_gsv(const Fields& f, unsigned long epoch);
    // A new epoch began: forgets the groups that have gone stale.
    void new_epoch(unsigned long epoch);

    size_t count() const { return merged_count_; }
    const gps_satellite_t* list() const { return merged_; }

private:
    struct Group {
        char talker[3];
        int signal;
        int system;  // from the sentence's system field, else GPS_SYSTEM_UNKNOWN
        unsigned long epoch;
        size_t count;
        gps_satellite_t sat[kMaxPerGroup];
    };

    void commit();
    void merge();
    void add_merged(const gps_satellite_t& s);

    Group pending_{};
    bool pending_active_ = false;
    int pending_messages_ = 0;  // n of "k of n"
    int pending_next_ = 0;      // k expected next

    Group groups_[kMaxGroups];
    size_t group_count_ = 0;

    gps_satellite_t merged_[kMaxInView];
    size_t merged_count_ = 0;
};

// The constellation of a satellite from its talker ("GP", "GL", ...) and
// PRN, as NMEA numbers them.
int system_of(const char* talker, long prn);

}  // namespace gps

#endif
