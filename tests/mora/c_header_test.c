/* SPDX-License-Identifier: MIT */
/* The public header as a C99 program sees it: it compiles without warnings,
 * its records and enumerations have the sizes the interface passes, and it
 * links against the shared library. */
#include <stdio.h>
#include <string.h>

#include "mora.h"

typedef char wakeup_time_is_three_bytes[sizeof(mora_alarm_wakeup_time_t) == 3 ? 1 : -1];
typedef char real_time_is_eight_bytes[sizeof(mora_alarm_real_time_t) == 8 ? 1 : -1];
typedef char enums_are_32_bits[sizeof(mora_pm_event) == 4 && sizeof(mora_alarm_mode) == 4 &&
                                       sizeof(mora_pse_classification) == 4 && sizeof(mora_gsensor_res) == 4
                                   ? 1
                                   : -1];

int main(void)
{
    char version[24];
    mora_gsensor_value_t value = {0, 0, 0};
    if (mora_get_version(version) != MORA_OK || strcmp(version, "4.0.7.0") != 0)
        return 1;
    if (mora_gsensor_read(&value) != MORA_ERR_NOT_INITIALIZED || mora_api_mode != -1 || mora != NULL)
        return 1;
    if (mora_ioport != NULL || ioport_op != NULL)
        return 1;
    puts("1 passed, 0 failed");
    return 0;
}
