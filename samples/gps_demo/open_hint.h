// SPDX-License-Identifier: MIT
// What gps_demo adds to a failed gps_init: the status by name and what to
// check. A busy device is most often gpsd's, and the demo can read the
// receiver through gpsd instead.
#ifndef SAMPLES_GPS_DEMO_OPEN_HINT_H
#define SAMPLES_GPS_DEMO_OPEN_HINT_H

#include <cstdint>

#include "gps.h"
#include "start_hint.h"

namespace gps_demo {

const demo::StartHint kOpenHints[] = {
    {GPS_ERR_INVALID_PARAMETER, "GPS_ERR_INVALID_PARAMETER",
     "{path} is not an address of gpsd; write gpsd: (gpsd on this machine) or gpsd://HOST:PORT", nullptr},
    {GPS_ERR_PORT_OPEN, "GPS_ERR_PORT_OPEN", nullptr,
     "check the device path (the receiver's serial device; under gps-sim --run, {} stands for it)"},
    {GPS_ERR_DEVICE_BUSY, "GPS_ERR_DEVICE_BUSY",
     "another program (such as gpsd) holds {path}. If gpsd holds it, read the receiver through gpsd: "
     "{program} gpsd:", nullptr},
    {GPS_ERR_NO_RECEIVER, "GPS_ERR_NO_RECEIVER",
     "no NMEA sentences arrived on {path} at 9600, 4800, 38400 or 115200 baud; check that it is the "
     "receiver's device and that the receiver is powered", nullptr},
    {GPS_ERR_RESOURCES, "GPS_ERR_RESOURCES",
     "the library could not start its reader thread; check the process's memory and thread limits", nullptr},
    {GPS_ERR_GPSD_UNREACHABLE, "GPS_ERR_GPSD_UNREACHABLE",
     "no gpsd answers at {path}; check that gpsd is running and listens there (gpsd: is port 2947 of this "
     "machine)", nullptr},
    {GPS_ERR_GPSD_REFUSED, "GPS_ERR_GPSD_REFUSED",
     "gpsd at {path} refused to relay the receiver's sentences or closed the connection; check gpsd's log", nullptr},
    {GPS_ERR_GPSD_PROTOCOL, "GPS_ERR_GPSD_PROTOCOL",
     "the server at {path} does not speak gpsd's protocol; check the host and port", nullptr},
};

inline void explain_open_failure(uint32_t rc, const char* path, const char* program) {
    demo::explain_start_failure(kOpenHints, sizeof kOpenHints / sizeof kOpenHints[0], rc, path, program);
}

}  // namespace gps_demo

#endif
