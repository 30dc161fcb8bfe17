// SPDX-License-Identifier: MIT
// What the receiver has reported: fix, position, time, antenna and
// satellites, updated one good sentence at a time.
//
// An epoch is the set of sentences of one measurement; it ends where the
// time of day in a time-stamped sentence changes. A receiver that reports
// the same epoch under two talkers (GP and GA, say) therefore updates one
// epoch twice. Sentences whose fields do not parse change nothing.
#ifndef GPS_RECEIVER_STATE_H
#define GPS_RECEIVER_STATE_H

#include <cstddef>

#include "fields.h"
#include "gps.h"
#include "satellites.h"

namespace gps {

class ReceiverState {
public:
    // Takes a sentence whose checksum holds ("$...*hh", line end optional).
    // False when it was not understood or did not parse.
    bool apply(const char* sentence, size_t length);

    int fix() const;
    bool location(gps_location_t* out) const;
    bool utc_time(gps_utc_time_t* out) const;
    int antenna() const { return antenna_; }
    const Satellites& satellites() const { return satellites_; }

    // The handlers of the sentence table.
    bool on_gga(const Fields& f);
    bool on_rmc(const Fields& f);
    bool on_gll(const Fields& f);
    bool on_gns(const Fields& f);
    bool on_zda(const Fields& f);
    bool on_gsa(const Fields& f);
    bool on_gsv(const Fields& f);
    bool on_txt(const Fields& f);
    bool on_pgtop(const Fields& f);
    bool on_timed(const Fields& f);

private:
    // Starts a new epoch when the time of day differs from the current one.
    void time_of_day(const char* field);
    // A position sentence's verdict: fix or none, and its position.
    bool position(bool fix, const Fields& f, size_t lat_at);
    // The same, with the altitude (metres above mean sea level) at alt_at.
    bool position_and_altitude(bool fix, const Fields& f, size_t lat_at, size_t alt_at);
    bool set_time(long ms_of_day, long day, long month, long year);

    bool fix_ = false;
    bool altitude_this_epoch_ = false;
    int gsa_mode_ = 0;  // 2 or 3 from this epoch's GSA, 0 when none
    bool has_location_ = false;
    gps_location_t location_{};
    bool has_time_ = false;
    gps_utc_time_t time_{};
    int antenna_ = GPS_ANTENNA_UNKNOWN;

    bool has_epoch_time_ = false;
    long epoch_time_ = 0;
    unsigned long epoch_ = 0;
    Satellites satellites_;
};

}  // namespace gps

#endif
