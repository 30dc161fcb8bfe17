// SPDX-License-Identifier: MIT
#include "satellites.h"

#include <cstring>

namespace gps {

namespace {

struct TalkerSystem {
    const char* talker;
    int system;
};

// GN (several systems) and GP are numbered by PRN range instead.
constexpr TalkerSystem kTalkers[] = {
    {"GL", GPS_SYSTEM_GLONASS}, {"GA", GPS_SYSTEM_GALILEO}, {"GB", GPS_SYSTEM_BEIDOU},
    {"BD", GPS_SYSTEM_BEIDOU},  {"GQ", GPS_SYSTEM_QZSS},    {"GI", GPS_SYSTEM_NAVIC},
};

// NMEA 4.11 system identifiers match the GPS_SYSTEM_* values 1 to 6.
bool read_system_id(const char* s, int* system) {
    long v;
    if (!read_int_in(s, GPS_SYSTEM_GPS, GPS_SYSTEM_NAVIC, &v))
        return false;
    *system = static_cast<int>(v);
    return true;
}

// Signal identifier: one hexadecimal digit.
bool read_signal_id(const char* s, int* signal) {
    const char c = s[0];
    if (c == '\0' || s[1] != '\0')
        return false;
    if (c >= '0' && c <= '9')
        *signal = c - '0';
    else if (c >= 'A' && c <= 'F')
        *signal = c - 'A' + 10;
    else
        return false;
    return true;
}

// One satellite block (PRN, elevation, azimuth, SNR). A block without a
// PRN (padding, or a satellite the receiver cannot name) yields no record.
// False when malformed.
bool read_block(const Fields& f, size_t at, gps_satellite_t* s, bool* present) {
    long prn, v;
    *present = false;
    // An empty PRN is not an error: the caller skips this block and goes on with the next.
    if (f.empty(at))
        return true;
    if (!read_int_in(f[at], 1, 999, &prn))
        return false;
    s->prn = static_cast<int32_t>(prn);
    // Fields the receiver left empty keep this marker, which add_merged later replaces if another
    // group knows the value.
    s->elevation = s->azimuth = s->snr = GPS_VALUE_NONE;
    if (!f.empty(at + 1)) {
        // Some receivers send a sign for satellites below the horizon.
        double e;
        if (!read_decimal(f[at + 1], &e) || e < -90 || e > 90)
            return false;
        // The cast cuts toward zero: 12.7 becomes 12.
        s->elevation = static_cast<int32_t>(e);
    }
    if (!f.empty(at + 2)) {
        if (!read_int_in(f[at + 2], 0, 360, &v))
            return false;
        // 360 and 0 are the same direction, so 360 is stored as 0.
        s->azimuth = static_cast<int32_t>(v % 360);
    }
    if (!f.empty(at + 3)) {
        if (!read_int_in(f[at + 3], 0, 99, &v))
            return false;
        s->snr = static_cast<int32_t>(v);
    }
    *present = true;
    return true;
}

}  // namespace

// A talker tied to one system decides regardless of the number. For GP and GN the number decides:
// 70 from GN is GLONASS, and a number outside the ranges is unknown.
int system_of(const char* talker, long prn) {
    for (const TalkerSystem& t : kTalkers)
        if (std::strcmp(talker, t.talker) == 0)
            return t.system;
    if (std::strcmp(talker, "GP") != 0 && std::strcmp(talker, "GN") != 0)
        return GPS_SYSTEM_UNKNOWN;
    if (prn >= 1 && prn <= 32)
        return GPS_SYSTEM_GPS;
    if (prn >= 33 && prn <= 64)
        return GPS_SYSTEM_SBAS;
    if (prn >= 65 && prn <= 96)
        return GPS_SYSTEM_GLONASS;
    if (prn >= 193 && prn <= 202)
        return GPS_SYSTEM_QZSS;
    return GPS_SYSTEM_UNKNOWN;
}

bool Satellites::take_gsv(const Fields& f, unsigned long epoch) {
    // Address, n, k, total, then blocks of four, then optionally the
    // signal and the system identifiers.
    long messages, number, total;
    // Fields always holds at least the address, so the subtraction cannot wrap.
    const size_t values = f.count() - 1;
    // Twenty values are 3 + 4 blocks of 4 + 1, so a signal identifier follows; 21 add the system
    // as well. A remainder of 3 fits no layout, and is also used to mark a sentence too short to
    // hold the counts.
    const size_t extra = values < 3 ? 3 : (values - 3) % 4;
    int signal = 0, system = GPS_SYSTEM_UNKNOWN;
    bool ok = values >= 3 && extra != 3 && read_int_in(f[1], 1, 99, &messages) &&
              read_int_in(f[2], 1, messages, &number) && read_int_in(f[3], 0, 99, &total);
    const size_t blocks = ok ? (values - 3) / 4 : 0;
    // Index of the first field after the blocks: with four blocks, field 20.
    const size_t tail = 4 + blocks * 4;
    if (ok && extra >= 1)
        ok = f.empty(tail) || read_signal_id(f[tail], &signal);
    if (ok && extra == 2)
        ok = read_system_id(f[tail + 1], &system);

    char talker[3] = {f[0][0], f[0][0] ? f[0][1] : '\0', '\0'};
    // Message 1 starts over at any time and discards an unfinished group. With pending_next_ at 1
    // it then passes the continuation test below like any later message.
    if (ok && number == 1) {
        pending_ = Group{};
        std::memcpy(pending_.talker, talker, sizeof talker);
        pending_.signal = signal;
        pending_.system = system;
        pending_messages_ = static_cast<int>(messages);
        pending_next_ = 1;
        pending_active_ = true;
    }
    const bool continues = ok && pending_active_ && number == pending_next_ &&
                           messages == pending_messages_ && signal == pending_.signal &&
                           std::strcmp(talker, pending_.talker) == 0;
    if (!continues) {
        pending_active_ = false;  // out of order, or a message was lost
        // A well-formed message that does not fit the sequence still counts as understood. Its
        // satellites are dropped, and collecting resumes at the next message 1.
        return ok;
    }
    for (size_t b = 0; b < blocks; ++b) {
        gps_satellite_t s;
        bool present;
        if (!read_block(f, 4 + b * 4, &s, &present)) {
            // One malformed block abandons the whole group, so a partial list is not published;
            // the groups committed earlier stay in use.
            pending_active_ = false;
            return false;
        }
        // Satellites beyond the group's capacity are left out, but the sequence goes on so that
        // the group can still complete.
        if (!present || pending_.count >= kMaxPerGroup)
            continue;
        s.system = system != GPS_SYSTEM_UNKNOWN ? system : system_of(talker, s.prn);
        pending_.sat[pending_.count++] = s;
    }
    if (number < messages) {
        ++pending_next_;
        return true;
    }
    pending_active_ = false;
    // The group is dated when its last message arrives, and reaches groups_ only now, complete.
    pending_.epoch = epoch;
    commit();
    return true;
}

// A group with the same talker, signal and system replaces its predecessor entirely, so satellites
// no longer reported disappear. A new combination takes a free slot.
void Satellites::commit() {
    size_t i = 0;
    while (i < group_count_ && !(groups_[i].signal == pending_.signal && groups_[i].system == pending_.system &&
                                 std::strcmp(groups_[i].talker, pending_.talker) == 0))
        ++i;
    if (i == group_count_) {
        if (group_count_ == kMaxGroups)
            return;  // more talkers and signals than any receiver has
        ++group_count_;
    }
    groups_[i] = pending_;
    merge();
}

// Groups not renewed within kStaleEpochs are dropped. The survivors move down in place, which
// works because kept never passes i. The merged list is rebuilt only if something was removed.
void Satellites::new_epoch(unsigned long epoch) {
    size_t kept = 0;
    for (size_t i = 0; i < group_count_; ++i)
        if (epoch - groups_[i].epoch <= kStaleEpochs)
            groups_[kept++] = groups_[i];
    if (kept != group_count_) {
        group_count_ = kept;
        merge();
    }
}

// The same satellite may appear in several groups, for instance once per signal. It is kept as one
// entry: the first known elevation and azimuth stay, and the larger SNR wins.
void Satellites::add_merged(const gps_satellite_t& s) {
    for (size_t i = 0; i < merged_count_; ++i) {
        gps_satellite_t& m = merged_[i];
        if (m.system != s.system || m.prn != s.prn)
            continue;
        if (m.elevation == GPS_VALUE_NONE)
            m.elevation = s.elevation;
        if (m.azimuth == GPS_VALUE_NONE)
            m.azimuth = s.azimuth;
        if (s.snr > m.snr)
            m.snr = s.snr;
        return;
    }
    if (merged_count_ < kMaxInView)
        merged_[merged_count_++] = s;
}

// Rebuilt from the start, since a merged entry does not record which group gave it each value and
// so cannot have one group's share taken out.
void Satellites::merge() {
    merged_count_ = 0;
    for (size_t g = 0; g < group_count_; ++g)
        for (size_t i = 0; i < groups_[g].count; ++i)
            add_merged(groups_[g].sat[i]);
}

}  // namespace gps
