// SPDX-License-Identifier: MIT
// The word gps_demo prints for an antenna status: the library's three
// known states, and UNKNOWN for any other value, including ones a later
// library may add.
#ifndef SAMPLES_GPS_DEMO_ANTENNA_TEXT_H
#define SAMPLES_GPS_DEMO_ANTENNA_TEXT_H

#include <cstdint>

#include "gps.h"

inline const char* antenna_text(int32_t status) {
    switch (status) {
    case GPS_ANTENNA_OK: return "OK";
    case GPS_ANTENNA_OPEN: return "OPEN";
    case GPS_ANTENNA_SHORT: return "SHORT";
    default: return "UNKNOWN";
    }
}

#endif
