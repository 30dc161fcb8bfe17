// SPDX-License-Identifier: MIT
// The public header as a C++ program sees it: the functions exported under
// C++ names are declared and link, and answer without a session.
#include <cstdio>
#include <type_traits>

#include "mora.h"

static_assert(sizeof(mora_alarm_wakeup_time_t) == 3, "passed by value as three bytes");
static_assert(sizeof(mora_over_current_pin_id) == 4 && sizeof(mora_dio_pin_id) == 4, "32-bit enumerations");
static_assert(std::is_same<decltype(mora_dio_get_12v_output(nullptr)), int>::value, "status code");

int main() {
    char on = 0;
    float celsius = 0;
    if (mora_dio_set_12v_output(1) != MORA_ERR_NOT_SUPPORTED || mora_dio_get_12v_output(&on) != MORA_ERR_NOT_SUPPORTED)
        return 1;
    if (mora_psensor_get_temperature(&celsius) != MORA_ERR_NOT_INITIALIZED || mora_dio_save_default() != MORA_ERR_NOT_INITIALIZED)
        return 1;
    std::puts("1 passed, 0 failed");
    return 0;
}
