// SPDX-License-Identifier: MIT
#include "receiver_state.h"

#include <cstring>

namespace gps {

namespace {

using Handler = bool (ReceiverState::*)(const Fields&);

struct SentenceType {
    const char* type;  // the address after the two talker characters
    Handler handler;
};

// Sentences of any talker, by type.
constexpr SentenceType kTypes[] = {
    {"GGA", &ReceiverState::on_gga}, {"RMC", &ReceiverState::on_rmc}, {"GLL", &ReceiverState::on_gll},
    {"GNS", &ReceiverState::on_gns}, {"ZDA", &ReceiverState::on_zda}, {"GSA", &ReceiverState::on_gsa},
    {"GSV", &ReceiverState::on_gsv}, {"TXT", &ReceiverState::on_txt}, {"GST", &ReceiverState::on_timed},
    {"GBS", &ReceiverState::on_timed},
};

// The proprietary address has no talker and is compared whole. The others must have five
// characters, which also keeps address + 2 inside the string: "GNRMC" is looked up as "RMC".
Handler handler_for(const char* address) {
    if (std::strcmp(address, "PGTOP") == 0)
        return &ReceiverState::on_pgtop;
    if (std::strlen(address) != 5)
        return nullptr;
    for (const SentenceType& t : kTypes)
        if (std::strcmp(address + 2, t.type) == 0)
            return t.handler;
    return nullptr;
}

// Two-digit years of RMC: receivers of this century; 80 to 99 are read as
// the 1980s and 1990s, as a receiver after a week-number roll-over sends.
long full_year(long yy) { return yy >= 80 ? 1900 + yy : 2000 + yy; }

}  // namespace

bool ReceiverState::apply(const char* sentence, size_t length) {
    Fields f(sentence, length);
    Handler h = handler_for(f[0]);
    return h != nullptr && (this->*h)(f);
}

// A GSA mode from this epoch decides first. Without one, an altitude received in this epoch means
// 3D and a bare position 2D.
int ReceiverState::fix() const {
    if (!fix_)
        return GPS_FIX_NONE;
    if (gsa_mode_ != 0)
        return gsa_mode_;
    return altitude_this_epoch_ ? GPS_FIX_3D : GPS_FIX_2D;
}

// Nothing clears has_location_, so after the fix is lost this still gives the last known position;
// callers ask fix() whether it is current. On false, out is left untouched.
bool ReceiverState::location(gps_location_t* out) const {
    if (has_location_)
        *out = location_;
    return has_location_;
}

bool ReceiverState::utc_time(gps_utc_time_t* out) const {
    if (has_time_)
        *out = time_;
    return has_time_;
}

// A missing or malformed time leaves the current epoch running. GGA and RMC both stamped 123519
// share one epoch, and the first sentence stamped 123520 starts the next.
void ReceiverState::time_of_day(const char* field) {
    long ms;
    if (!read_time_of_day(field, &ms))
        return;
    if (has_epoch_time_ && ms == epoch_time_)
        return;
    has_epoch_time_ = true;
    epoch_time_ = ms;
    ++epoch_;
    // Altitude and GSA mode describe one measurement, so they must not carry over. fix_ stays as
    // it is until a sentence gives a new verdict.
    altitude_this_epoch_ = false;
    gsa_mode_ = 0;
    // Comes after the increment, because the age of each satellite group is measured against the
    // new epoch number.
    satellites_.new_epoch(epoch_);
}

bool ReceiverState::position(bool fix, const Fields& f, size_t lat_at) {
    // Without a fix the coordinate fields may be empty, so they are not read and the sentence
    // still counts as understood.
    if (!fix) {
        fix_ = false;
        return true;
    }
    // Both angles go into locals first, so a bad longitude cannot leave a new latitude beside an
    // old longitude.
    double lat, lon;
    if (!read_angle(f[lat_at], f[lat_at + 1], 90, &lat) ||
        !read_angle(f[lat_at + 2], f[lat_at + 3], 180, &lon))
        return false;
    fix_ = true;
    location_.latitude = lat;
    location_.longitude = lon;
    has_location_ = true;
    return true;
}

bool ReceiverState::position_and_altitude(bool fix, const Fields& f, size_t lat_at, size_t alt_at) {
    if (!position(fix, f, lat_at))
        return false;
    double altitude;
    // An unreadable altitude does not spoil the position. The earlier altitude then stays in
    // location_, but the flag is not set by this sentence.
    if (fix && read_decimal(f[alt_at], &altitude)) {
        location_.altitude = altitude;
        altitude_this_epoch_ = true;
    }
    return true;
}

bool ReceiverState::set_time(long ms, long day, long month, long year) {
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1980 || year > 2200)
        return false;
    // 45319000 ms is 45319 s: hour 12, minute 755 % 60 = 35, second 19. Fractions of a second are
    // dropped.
    long s = ms / 1000;
    time_.year = static_cast<uint16_t>(year);
    time_.month = static_cast<uint8_t>(month);
    time_.day = static_cast<uint8_t>(day);
    time_.hour = static_cast<uint8_t>(s / 3600);
    time_.minute = static_cast<uint8_t>(s / 60 % 60);
    time_.second = static_cast<uint8_t>(s % 60);
    has_time_ = true;
    return true;
}

// $--GGA,time,lat,N,lon,E,quality,sats,hdop,alt,M,sep,M,age,station
bool ReceiverState::on_gga(const Fields& f) {
    // Must run before the position is stored: starting an epoch clears altitude_this_epoch_, which
    // would wipe the flag this sentence sets.
    time_of_day(f[1]);
    long quality;
    if (!read_int_in(f[6], 0, 8, &quality))
        return false;
    const bool fix = quality >= 1 && quality <= 6;  // 7 manual input, 8 simulator
    return position_and_altitude(fix, f, 2, 9);
}

// $--RMC,time,status,lat,N,lon,E,speed,track,ddmmyy,magvar,E[,mode[,nav]]
bool ReceiverState::on_rmc(const Fields& f) {
    time_of_day(f[1]);
    const char status = f[2][0];
    if ((status != 'A' && status != 'V') || f[2][1] != '\0')
        return false;
    long ms, date;
    // "230394" splits into day 23, month 3 and year 94, read as 1994. An unusable date or time
    // leaves the clock alone but does not stop the position below from being taken.
    if (read_time_of_day(f[1], &ms) && std::strlen(f[9]) == 6 && read_int(f[9], &date))
        set_time(ms, date / 10000, date / 100 % 100, full_year(date % 100));
    // Mode N (no fix) overrides an 'A' some receivers send regardless.
    const bool fix = status == 'A' && f[12][0] != 'N';
    return position(fix, f, 3);
}

// $--GLL,lat,N,lon,E,time,status[,mode]
bool ReceiverState::on_gll(const Fields& f) {
    time_of_day(f[5]);
    const char status = f[6][0];
    if (status != 'A' && status != 'V')
        return false;
    // A sentence without the mode field reads as "" here, so the status alone decides.
    return position(status == 'A' && f[7][0] != 'N', f, 1);
}

// $--GNS,time,lat,N,lon,E,modes,sats,hdop,alt,sep,age,station[,nav]
// One mode character per system; N means no fix for that system.
bool ReceiverState::on_gns(const Fields& f) {
    time_of_day(f[1]);
    const char* modes = f[6];
    if (modes[0] == '\0')
        return false;
    bool fix = false;
    for (const char* m = modes; *m; ++m) {
        if (!std::strchr("NADPRFEMS", *m))
            return false;
        // One system with a real fix is enough: "NA" is a fix, "NN" is not. M and S do not count,
        // in line with qualities 7 and 8 of GGA.
        fix = fix || (*m != 'N' && *m != 'M' && *m != 'S');
    }
    return position_and_altitude(fix, f, 2, 9);
}

// $--ZDA,time,dd,mm,yyyy,zone hours,zone minutes
bool ReceiverState::on_zda(const Fields& f) {
    time_of_day(f[1]);
    long ms, day, month, year;
    // All fields must parse before set_time runs, so the date changes as a whole or not at all.
    // The length test refuses a two-digit year.
    return read_time_of_day(f[1], &ms) && read_int(f[2], &day) && read_int(f[3], &month) &&
           read_int(f[4], &year) && std::strlen(f[4]) == 4 && set_time(ms, day, month, year);
}

// $--GSA,selection,mode,prn x 12,pdop,hdop,vdop[,system]
// Mode 1 no fix, 2 2D, 3 3D. Receivers that send one GSA per system give
// the same mode in each.
bool ReceiverState::on_gsa(const Fields& f) {
    long mode;
    if (!read_int_in(f[2], 1, 3, &mode))
        return false;
    // GSA carries no time of day, so its mode belongs to the epoch opened by the last time-stamped
    // sentence. Mode 1 withdraws the fix at once.
    fix_ = mode >= 2;
    gsa_mode_ = mode >= 2 ? static_cast<int>(mode) : 0;
    return true;
}

// GSV has no time either, so the current epoch number is passed along to date the group.
bool ReceiverState::on_gsv(const Fields& f) { return satellites_.take_gsv(f, epoch_); }

// $--TXT,total,number,type,text: "ANTSTATUS=OK", "=OPEN", "=SHORT".
bool ReceiverState::on_txt(const Fields& f) {
    static const char kKey[] = "ANTSTATUS=";
    const char* at = std::strstr(f[4], kKey);
    // Other text messages are valid but carry no antenna news, so they count as understood and
    // change nothing.
    if (!at)
        return true;
    // sizeof counts the terminator, hence the minus one to land just after the '='.
    const char* value = at + sizeof kKey - 1;
    if (std::strcmp(value, "OK") == 0)
        antenna_ = GPS_ANTENNA_OK;
    else if (std::strcmp(value, "OPEN") == 0)
        antenna_ = GPS_ANTENNA_OPEN;
    else if (std::strcmp(value, "SHORT") == 0)
        antenna_ = GPS_ANTENNA_SHORT;
    else
        return false;
    return true;
}

// $PGTOP,11,n: 1 active antenna shorted, 2 internal antenna (no external
// one connected), 3 active antenna in use.
bool ReceiverState::on_pgtop(const Fields& f) {
    long state;
    if (std::strcmp(f[1], "11") != 0 || !read_int_in(f[2], 1, 3, &state))
        return false;
    // Indexed by the state itself; the range check above keeps it within 1 to 3, so entry 0 is
    // just a filler.
    static const int kAntenna[] = {GPS_ANTENNA_UNKNOWN, GPS_ANTENNA_SHORT, GPS_ANTENNA_OPEN, GPS_ANTENNA_OK};
    antenna_ = kAntenna[state];
    return true;
}

// Sentences that only mark the epoch ($--GST, $--GBS).
bool ReceiverState::on_timed(const Fields& f) {
    time_of_day(f[1]);
    return true;
}

}  // namespace gps
