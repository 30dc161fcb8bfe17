// SPDX-License-Identifier: MIT
// Loaded before libgps (LD_PRELOAD) into gps_demo: a satellite list that
// loses its last record at every call of a satellite getter, as a list does
// when the receiver sees fewer satellites from one epoch to the next. A
// program that takes the count and the records in separate calls prints a
// record that is no longer in the list.
#include <algorithm>
#include <atomic>

#include "gps.h"

namespace {

const gps_satellite_t kList[] = {
    {11, 40, 120, 35, GPS_SYSTEM_GPS}, {12, 50, 130, 36, GPS_SYSTEM_GPS}, {13, 60, 140, 37, GPS_SYSTEM_GPS}};
constexpr int32_t kListSize = sizeof kList / sizeof kList[0];
std::atomic<int32_t> calls{0};

// The size of the list at this call.
int32_t size_now() { return std::max<int32_t>(0, kListSize - calls++); }

int32_t copy(gps_satellite_t* to, int32_t capacity, int32_t size) {
    const int32_t n = std::min(size, capacity);
    std::copy(kList, kList + n, to);
    return n;
}

}  // namespace

extern "C" {

GPS_API uint32_t gps_get_satellite_in_view(int32_t* count) {
    *count = size_now();
    return GPS_OK;
}

GPS_API uint32_t gps_get_satellites(gps_satellite_t* satellites) {
    copy(satellites, GPS_SATELLITES_MAX, size_now());
    return GPS_OK;
}

GPS_API uint32_t gps_get_satellite_list(gps_satellite_t* satellites, int32_t capacity, int32_t* count) {
    *count = size_now();
    copy(satellites, capacity, *count);
    return GPS_OK;
}
}
