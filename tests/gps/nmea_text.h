// SPDX-License-Identifier: MIT
// Sentences for tests: the checksum and line end added to a body.
#ifndef TESTS_GPS_NMEA_TEXT_H
#define TESTS_GPS_NMEA_TEXT_H

#include <cstdio>
#include <string>

// "$" + body + "*hh\r\n".
inline std::string nmea(const std::string& body) {
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

// One epoch of a receiver with a 3D fix at 44.0688 N, 121.3142 W.
inline std::string fixed_epoch(const char* time = "202640.000") {
    return nmea(std::string("GPGGA,") + time + ",4404.1306,N,12118.8515,W,1,10,0.98,1127.7,M,-19.6,M,,") +
           nmea(std::string("GPRMC,") + time + ",A,4404.1306,N,12118.8515,W,0.03,225.97,130415,,,A") +
           nmea("GPGSV,1,1,02,09,88,089,31,07,60,281,44");
}

#endif
