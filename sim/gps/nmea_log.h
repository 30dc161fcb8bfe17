// SPDX-License-Identifier: MIT
// An NMEA log as a simulated receiver replays it: the lines of the file
// (comment lines starting with '#' left out, bytes otherwise untouched, so
// damaged lines stay damaged), cut into epochs. An epoch ends where the
// time of day of a time-stamped sentence changes.
#ifndef GPS_SIM_NMEA_LOG_H
#define GPS_SIM_NMEA_LOG_H

#include <string>
#include <vector>

namespace gpssim {

struct Epoch {
    std::string bytes;  // its lines, each with its line end
    long time_ms = -1;  // time of day of its first time-stamped sentence, -1 if none
};

// The epochs of the log at path; false when it cannot be read.
bool load_log(const std::string& path, std::vector<Epoch>* epochs);
// The same for a log already in memory.
std::vector<Epoch> split_epochs(const std::string& text);

// Time of day in milliseconds of a time-stamped sentence (GGA, RMC, GLL,
// GNS, ZDA, GST, GBS), -1 for any other line.
long sentence_time(const std::string& line);

// Pause before the next epoch at the recorded pace: the difference of the
// two times of day when it is plausible (above 0, at most 10 s), else one
// second.
long epoch_gap_ms(const Epoch& current, const Epoch& next);

}  // namespace gpssim

#endif
