// SPDX-License-Identifier: MIT
#include "clock.h"

#include <sys/timex.h>
#include <time.h>

#include <string>

#include "log.h"
#include "mora.h"
#include "programs.h"

namespace morad {

namespace {

// Copies the time between the system clock and the controller's clock, in the direction
// synchronized() allows. start() writes the controller's clock when the system clock is
// synchronised and otherwise sets the system clock from it; keep() only ever writes the
// controller's clock. Controller calls go through health_.check(), which logs a failure and may
// mark the controller lost.
constexpr double kProgramLimit = 10;  // seconds for the check and the setter

std::string iso_utc(time_t t) {
    tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

bool Clock::synchronized(const Settings& s) {
    if (s.synchronized.empty()) {
        // With modes left at zero adjtimex() only reads the kernel's clock state and changes
        // nothing.
        timex tx{};
        return adjtimex(&tx) != TIME_ERROR && !(tx.status & STA_UNSYNC);
    }
    std::string error;
    int status = run_program(s.synchronized, kProgramLimit, &error);
    if (status < 0)
        svc::log(LOG_WARNING, "checking the clock's synchronisation: %s", error.c_str());
    // A check that could not run counts as not synchronised, just like a non-zero exit.
    return status == 0;
}

void Clock::set_system_clock(const Settings& s) {
    mora_alarm_real_time_t rtc{};
    if (!health_.check(mora_alarm_get_real_time(&rtc), "reading the controller's clock"))
        return;
    tm t{};
    // tm counts years from 1900 and months from 0, so March 2025 becomes 125 and 2.
    t.tm_year = rtc.year - 1900;
    t.tm_mon = rtc.month - 1;
    t.tm_mday = rtc.day;
    t.tm_hour = rtc.hour;
    t.tm_min = rtc.minute;
    t.tm_sec = rtc.second;
    // timegm() reads the fields as UTC; mktime() would shift them by the local time zone.
    const time_t when = timegm(&t);
    const std::string text = iso_utc(when);
    if (s.set_clock.empty()) {
        timespec ts{when, 0};
        if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
            svc::log(LOG_ERR, "setting the system clock to %s from the controller's clock: %m", text.c_str());
            return;
        }
    } else {
        std::vector<std::string> argv = s.set_clock;
        // The time is the program's last argument, in the form 2025-03-01T12:00:00Z.
        argv.push_back(text);
        std::string error;
        int status = run_program(argv, kProgramLimit, &error);
        if (status != 0) {
            // A negative status comes with a text in error; a positive one is reported as the exit
            // status.
            svc::log(LOG_ERR, "setting the system clock with %s: %s", command_text(argv).c_str(),
                     status < 0 ? error.c_str() : ("exit status " + std::to_string(status)).c_str());
            return;
        }
    }
    svc::log(LOG_NOTICE, "system clock not synchronised: set to %s from the controller's clock", text.c_str());
}

void Clock::start(const Settings& s) {
    if (!s.clock)
        return;
    if (synchronized(s))
        keep(s, "at start");
    else
        set_system_clock(s);
}

void Clock::keep(const Settings& s, const char* when) {
    // Tested on each call, so that an unsynchronised time is not written over the controller's.
    if (!s.clock || !synchronized(s))
        return;
    const time_t now = time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    mora_alarm_real_time_t rtc{};
    rtc.year = uint16_t(utc.tm_year + 1900);
    rtc.month = uint8_t(utc.tm_mon + 1);
    rtc.day = uint8_t(utc.tm_mday);
    rtc.hour = uint8_t(utc.tm_hour);
    rtc.minute = uint8_t(utc.tm_min);
    rtc.second = uint8_t(utc.tm_sec > 59 ? 59 : utc.tm_sec);  // a leap second waits in :59
    rtc.week_day = uint8_t(utc.tm_wday);
    if (health_.check(mora_alarm_set_real_time(rtc), "writing the controller's clock"))
        svc::log(LOG_INFO, "controller's clock set to %s from the synchronised system clock (%s)",
                 iso_utc(now).c_str(), when);
}

}  // namespace morad
