// SPDX-License-Identifier: MIT
// Calendar arithmetic of the controller's real-time clock: days since
// 1970-01-01 and back, in the proleptic Gregorian calendar.
#ifndef MORA_SIM_CIVIL_TIME_H
#define MORA_SIM_CIVIL_TIME_H

#include <cstdint>

namespace morasim {

struct CivilTime {
    int year = 2000;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

int64_t days_from_civil(int year, int month, int day);
// Seconds since 1970-01-01 00:00:00 and back.
int64_t to_seconds(const CivilTime& t);
CivilTime from_seconds(int64_t seconds);
int days_in_month(int year, int month);  // 0 for a month outside 1 to 12
// 0 Sunday to 6 Saturday.
int week_day_of(int64_t seconds);

}  // namespace morasim

#endif
