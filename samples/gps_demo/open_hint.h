// SPDX-License-Identifier: MIT
// What gps_demo adds to a failed gps_init: when the device is busy, most
// often gpsd owns the receiver, and the demo can read it through gpsd.
#ifndef SAMPLES_GPS_DEMO_OPEN_HINT_H
#define SAMPLES_GPS_DEMO_OPEN_HINT_H

#include <cstdint>
#include <cstdio>

#include "gps.h"

inline void explain_open_failure(uint32_t rc, const char* path, const char* program) {
    if (rc == GPS_ERR_DEVICE_BUSY)
        std::printf("Another program (such as gpsd) holds %s. If gpsd holds it, read the receiver "
                    "through gpsd: %s gpsd:\n",
                    path, program);
}

#endif
