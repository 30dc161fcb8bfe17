// SPDX-License-Identifier: MIT
// The controller's real-time clock and its wake alarm.
//
// The clock travels as seven plain numbers in two hexadecimal digits each:
// year - 2000, month, day, week day, hour, minute, second.
//
// The wake alarm travels as three bytes (week day, hour, minute). Bits 1 to
// 7 of each hold the value with the weights 40, 20, 10, 8, 4, 2, 1 (BCD with
// the bit order reversed); bit 0 is the byte's match flag, which makes the
// alarm mode; in the hour byte the weight-40 bit, never needed for an hour,
// is the afternoon flag.
#include "at_ops.h"

using namespace atops;

namespace {

constexpr Command kClockRead{"%s\r", "RTCG", kRead};
constexpr Command kClockWrite{"%s%02X%02X%02X%02X%02X%02X%02X\r", "RTCS", kChange};
constexpr Command kAlarmRead{"%s\r", "RTAG", kRead};
constexpr Command kAlarmWrite{"%s%02X%02X%02X\r", "RTAS", kChange};

constexpr unsigned int kMatchFlag = 0x01;
constexpr unsigned int kAfternoonFlag = 0x02;
constexpr unsigned int kWeights[] = {40, 20, 10, 8, 4, 2, 1};  // bits 1 to 7

unsigned int encode(unsigned int value) {
    unsigned int bits = 0;
    for (int i = 0; i < 7 && value > 0; ++i)
        if (value >= kWeights[i]) {
            value -= kWeights[i];
            bits |= 0x02u << i;
        }
    return bits;
}

unsigned int decode(unsigned int bits) {
    unsigned int value = 0;
    for (int i = 0; i < 7; ++i)
        if (bits & (0x02u << i))
            value += kWeights[i];
    return value;
}

unsigned int days_in_month(unsigned int year, unsigned int month) {
    static const unsigned int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Within 2000 to 2099 every fourth year is a leap year.
    return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
}

bool is_valid(const mora_alarm_real_time_t& t) {
    if (t.hour > 23 || t.minute > 59 || t.year < 2000 || t.year > 2099)
        return false;
    // Day 0 does not exist: the controller's clock must not be set to it.
    if (t.month == 0 || t.month > 12 || t.day == 0 || t.day > days_in_month(t.year, t.month))
        return false;
    return t.week_day <= 6 && t.second <= 59;
}

// The three alarm bytes as read.
struct AlarmBytes {
    unsigned int day, hour, minute;
};

// "RTAG" and its three bytes, with the caller's checks made; `locked` when
// the caller holds the command lock.
int read_alarm(MORASerialPortATCommander& c, bool locked, AlarmBytes* bytes) {
    ATLine reply;
    int rc = locked ? c.command_under_lock(reply, kAlarmRead.timing, kAlarmRead.format, kAlarmRead.word)
                    : request(c, reply, kAlarmRead);
    if (rc != MORA_OK)
        return rc;
    unsigned int f[3];
    if (!hex_fields(reply, 2, f, 3))
        return MORA_ERR_INVALID_REPLY;
    *bytes = AlarmBytes{f[0], f[1], f[2]};
    return MORA_OK;
}

// Read-modify-write of the alarm bytes: "RTAG", `change`, "RTAS", holding
// the command lock across both exchanges so that a change made in between
// by another thread or process cannot be overwritten.
template <typename Change>
int change_alarm(MORASerialPortATCommander& c, Change change) {
    ATCommandLock hold(c, kRead.timeout_ms);
    if (!hold.held())
        return MORA_ERR_BUSY;
    AlarmBytes b;
    int rc = read_alarm(c, true, &b);
    if (rc != MORA_OK)
        return rc;
    change(b);
    ATLine reply;
    return c.command_under_lock(reply, kAlarmWrite.timing, kAlarmWrite.format, kAlarmWrite.word, b.day, b.hour,
                                b.minute);
}

}  // namespace

int MORASerialPortATCommander::alarm_get_real_time(mora_alarm_real_time_t* time) {
    ATLine reply;
    if (int rc = query(*this, time, reply, kClockRead))
        return rc;
    unsigned int f[7];
    if (!hex_fields(reply, 2, f, 7))
        return MORA_ERR_INVALID_REPLY;
    time->year = static_cast<uint16_t>(f[0] + 2000);
    time->month = static_cast<uint8_t>(f[1]);
    time->day = static_cast<uint8_t>(f[2]);
    time->week_day = static_cast<uint8_t>(f[3]);
    time->hour = static_cast<uint8_t>(f[4]);
    time->minute = static_cast<uint8_t>(f[5]);
    time->second = static_cast<uint8_t>(f[6]);
    return MORA_OK;
}

int MORASerialPortATCommander::alarm_set_real_time(mora_alarm_real_time_t t) {
    return order(*this, within(is_valid(t)), kClockWrite, t.year - 2000, t.month, t.day, t.week_day, t.hour,
                 t.minute, t.second);
}

int MORASerialPortATCommander::alarm_get_wakeup_time(mora_alarm_wakeup_time_t* time) {
    int rc = checks(*this, need(time));
    AlarmBytes b;
    if (rc != MORA_OK || (rc = read_alarm(*this, false, &b)) != MORA_OK)
        return rc;
    time->week_day = static_cast<uint8_t>(decode(b.day));
    time->hour = static_cast<uint8_t>(decode(b.hour & ~kAfternoonFlag));
    time->minute = static_cast<uint8_t>(decode(b.minute));
    return MORA_OK;
}

// The match flags stay as stored.
int MORASerialPortATCommander::alarm_set_wakeup_time(mora_alarm_wakeup_time_t t) {
    int rc = checks(*this, within(t.week_day <= 6 && t.hour <= 23 && t.minute <= 59));
    return rc != MORA_OK ? rc : change_alarm(*this, [&](AlarmBytes& b) {
        b.day = encode(t.week_day) | (b.day & kMatchFlag);
        b.hour = encode(t.hour) | (b.hour & kMatchFlag) | (t.hour > 11 ? kAfternoonFlag : 0);
        b.minute = encode(t.minute) | (b.minute & kMatchFlag);
    });
}

// The mode is the widest byte that carries its match flag: the week day
// (day, hour and minute must match), the hour, the minute, or none.
int MORASerialPortATCommander::alarm_get_wakeup_mode(mora_alarm_mode* mode) {
    int rc = checks(*this, need(mode));
    AlarmBytes b;
    if (rc != MORA_OK || (rc = read_alarm(*this, false, &b)) != MORA_OK)
        return rc;
    *mode = (b.day & kMatchFlag)      ? MORA_ALARM_MODE_DAY_HOUR_MINUTE
            : (b.hour & kMatchFlag)   ? MORA_ALARM_MODE_HOUR_MINUTE
            : (b.minute & kMatchFlag) ? MORA_ALARM_MODE_MINUTE
                                      : MORA_ALARM_MODE_NONE;
    return MORA_OK;
}

// Only the match flags change; the time and the afternoon flag stay as stored.
int MORASerialPortATCommander::alarm_set_wakeup_mode(mora_alarm_mode mode) {
    const int m = int(mode);
    int rc = checks(*this, within(m >= -1 && m <= 2));
    return rc != MORA_OK ? rc : change_alarm(*this, [&](AlarmBytes& b) {
        b.day = (b.day & ~kMatchFlag) | (m >= 2 ? kMatchFlag : 0);
        b.hour = (b.hour & ~kMatchFlag) | (m >= 1 ? kMatchFlag : 0);
        b.minute = (b.minute & ~kMatchFlag) | (m >= 0 ? kMatchFlag : 0);
    });
}

int MORASerialPortATCommander::alarm_wakeup_enable(bool enable) { return wake_enable(*this, kWakeAlarm, enable); }
int MORASerialPortATCommander::alarm_get_wakeup_status(char* on) { return wake_status(*this, kWakeAlarm, on); }
