// SPDX-License-Identifier: MIT
// The wake alarm's byte encoding: bits 1 to 7 carry a value as two BCD
// digits with the bit order reversed (weights 40, 20, 10, 8, 4, 2, 1 from
// bit 1 to bit 7), bit 0 is the byte's match flag, and in the hour byte bit
// 1 doubles as the afternoon flag (hours never need the weight 40).
#ifndef MORA_SIM_WAKE_ALARM_H
#define MORA_SIM_WAKE_ALARM_H

#include <array>
#include <cstdint>

namespace morasim {

constexpr uint8_t kAlarmMatchFlag = 0x01;
constexpr uint8_t kAlarmAfternoonFlag = 0x02;

// value 0 to 79 into bits 1 to 7 (bit 0 clear).
uint8_t encode_alarm_value(unsigned value);
// The sum of the weights of bits 1 to 7.
unsigned decode_alarm_value(uint8_t byte);

// The three stored bytes read as the host means them.
struct WakeAlarm {
    unsigned week_day = 0;
    unsigned hour = 0;  // afternoon flag cleared before decoding
    unsigned minute = 0;
    int mode = -1;      // -1 none, 0 minute, 1 hour and minute, 2 day, hour and minute
};
WakeAlarm decode_wake_alarm(const std::array<uint8_t, 3>& bytes);
// The bytes the host writes for a time and mode (afternoon flag included).
std::array<uint8_t, 3> encode_wake_alarm(const WakeAlarm& alarm);

}  // namespace morasim

#endif
