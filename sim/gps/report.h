// SPDX-License-Identifier: MIT
// What a receiver reports at one moment, and the NMEA sentences it sends
// for it: a receiver driven from outside (box-sim's trip) instead of a log.
#ifndef GPS_SIM_REPORT_H
#define GPS_SIM_REPORT_H

#include <string>
#include <vector>

namespace gpssim {

struct SatelliteView {
    int prn = 0;
    int elevation = 0;  // degrees
    int azimuth = 0;    // degrees
    int snr = -1;       // dB-Hz, -1 when not tracked
};

enum class Antenna { unreported, ok, open, short_circuit };

struct Report {
    long long utc_ms = 0;  // milliseconds since 1970-01-01 UTC
    bool fix = false;
    double latitude = 0, longitude = 0;  // degrees, north and east positive
    double altitude = 0;                 // metres above mean sea level
    double speed_kmh = 0;
    double course = 0;  // degrees from true north
    Antenna antenna = Antenna::unreported;
    std::vector<SatelliteView> satellites;  // used for the fix when tracked
};

// One epoch: GGA, RMC, VTG, GSA, the GSV group, and the antenna's state as
// "$GPTXT ... ANTSTATUS=..." when reported; each line ends in CR LF.
std::string epoch_sentences(const Report& report);

// "$" + body + "*hh\r\n" with the body's checksum.
std::string sentence(const std::string& body);

}  // namespace gpssim

#endif
