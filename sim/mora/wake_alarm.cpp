// SPDX-License-Identifier: MIT
// Wake alarm byte encoding (see wake_alarm.h).
#include "wake_alarm.h"

namespace morasim {

namespace {

const unsigned kWeights[7] = {40, 20, 10, 8, 4, 2, 1};  // bits 1 to 7

}  // namespace

// Greedy from the heaviest weight, which yields BCD digits up to 79: 59 takes 40, 10, 8 and 1,
// giving 0x9A. Any remainder beyond the weights' total of 85 is dropped.
uint8_t encode_alarm_value(unsigned value) {
    uint8_t byte = 0;
    for (int i = 0; i < 7 && value > 0; ++i) {
        if (value >= kWeights[i]) {
            value -= kWeights[i];
            byte |= uint8_t(1u << (i + 1));
        }
    }
    return byte;
}

unsigned decode_alarm_value(uint8_t byte) {
    unsigned value = 0;
    for (int i = 0; i < 7; ++i)
        if (byte & (1u << (i + 1)))
            value += kWeights[i];
    return value;
}

WakeAlarm decode_wake_alarm(const std::array<uint8_t, 3>& b) {
    WakeAlarm a;
    a.week_day = decode_alarm_value(b[0]);
    // Left in, the afternoon flag would count as weight 40: hour 14 is stored as 0x2A and would
    // read as 54.
    a.hour = decode_alarm_value(uint8_t(b[1] & ~kAlarmAfternoonFlag));
    a.minute = decode_alarm_value(b[2]);
    // The widest flagged field decides the mode; with no flag it stays -1.
    if (b[0] & kAlarmMatchFlag)
        a.mode = 2;
    else if (b[1] & kAlarmMatchFlag)
        a.mode = 1;
    else if (b[2] & kAlarmMatchFlag)
        a.mode = 0;
    return a;
}

std::array<uint8_t, 3> encode_wake_alarm(const WakeAlarm& a) {
    std::array<uint8_t, 3> b{{encode_alarm_value(a.week_day), encode_alarm_value(a.hour),
                              encode_alarm_value(a.minute)}};
    if (a.hour > 11)
        b[1] |= kAlarmAfternoonFlag;
    // Mode 2 flags all three bytes, 1 the hour and minute, 0 the minute alone, and -1 none.
    for (int i = 0; i < 3; ++i)
        if (a.mode >= 2 - i)
            b[i] |= kAlarmMatchFlag;
    return b;
}

}  // namespace morasim
