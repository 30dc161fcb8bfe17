/* SPDX-License-Identifier: MIT */
/* The public header as a C99 program sees it: it compiles without warnings
 * and links against the shared library; the records have the layout
 * gps_demo reads. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "gps.h"

int main(void)
{
    char version[GPS_VERSION_SIZE];
    gps_location_t where = {0.0, 0.0, 0.0};
    gps_satellite_t sats[GPS_SATELLITES_MAX];
    gps_utc_time_t t = {2015, 3, 2, 8, 5, 9};
    int32_t n = 0;

    if (sizeof where != 3 * sizeof(double) || sizeof sats[0] != 5 * sizeof(int32_t))
        return 1;
    if (offsetof(gps_utc_time_t, month) != 2 || offsetof(gps_utc_time_t, day) != 3 ||
        offsetof(gps_utc_time_t, hour) != 4 || offsetof(gps_utc_time_t, second) != 6)
        return 1;
    if (((const unsigned char*)&t)[3] != 2 || ((const unsigned char*)&t)[2] != 3)
        return 1;
    if (gps_get_version(version) != GPS_OK || strncmp(version, "libgps 4.", 9) != 0)
        return 1;
    if (gps_get_fix_status(&n) != GPS_ERR_NOT_INITIALIZED || gps_get_satellites(sats) != GPS_ERR_NOT_INITIALIZED)
        return 1;
    puts("1 passed, 0 failed");
    return 0;
}
