// SPDX-License-Identifier: MIT
// Calendar arithmetic (see civil_time.h), by whole eras of 400 years so that
// no table is needed.
#include "civil_time.h"

namespace morasim {

namespace {

// Converts dates to and from day and second counts by integer arithmetic. Years are counted from
// March, which puts the leap day last, and split into eras of 400 years or 146097 days.
// days_from_civil and from_seconds undo each other and must keep the same 719468 offset. Rounding
// down, for a positive divisor, keeps times before 1970 on the right day: second -1 is day -1, not
// day 0.
int64_t floor_div(int64_t a, int64_t b) { return (a >= 0 ? a : a - b + 1) / b; }

}  // namespace

int64_t days_from_civil(int year, int month, int day) {
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    // March counts as month 0 and February as 11. April is 1, and (153 + 2) / 5 = 31 days precede
    // it.
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t to_seconds(const CivilTime& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime from_seconds(int64_t seconds) {
    int64_t days = floor_div(seconds, 86400);
    int64_t rest = seconds - days * 86400;
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing: the era's last day, 146096, gives (146096 - 100 + 4
    // - 1) / 365 = 399, where plain division would give 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = int(doy - (153 * mp + 2) / 5 + 1);
    t.month = int(mp < 10 ? mp + 3 : mp - 9);
    t.year = int(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = int(rest / 3600);
    t.minute = int(rest / 60 % 60);
    t.second = int(rest % 60);
    return t;
}

int days_in_month(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int week_day_of(int64_t seconds) {
    // 1970-01-01 was a Thursday.
    int64_t days = floor_div(seconds, 86400);
    // The second modulo handles negative days: -5 gives -1, then 6, a Saturday.
    return int(((days + 4) % 7 + 7) % 7);
}

}  // namespace morasim
