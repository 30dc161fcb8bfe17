// SPDX-License-Identifier: MIT
// The motion sensor (g-sensor): on and off, readings, resolution, its wake-up
// and alarm thresholds, and the alarm samples the controller sends as
// notices, which the notice handler queues in the commander's ring.
//
// Readings are 16-bit two's-complement counts of gsensor_scale thousandths
// of g; thresholds are counts of 62.5 thousandths of g.
#include "at_ops.h"

using namespace atops;

namespace {

constexpr Command kOn{"%s\r", "GSO", kRead};
constexpr Command kOff{"%s\r", "GSF", kRead};
constexpr FlagQuery kStatus{{"%s\r", "GSG", kRead}, 1, FlagRule::OnOff};
constexpr Command kRead3{"%s\r", "GSV", kRead};
constexpr HexQuery kResolution{{"%s\r", "GSRG", kRead}, 2};
constexpr Command kResolutionWrite{"%s%02X\r", "GSRS", kChange};
constexpr HexQuery kWakeupThreshold{{"%s\r", "GSWG", kRead}, 2};
constexpr Command kWakeupThresholdWrite{"%s%02X\r", "GSWS", kChange};
constexpr HexQuery kAlarmThreshold{{"%s\r", "GSIG", kRead}, 2};
constexpr Command kAlarmThresholdWrite{"%s%02X\r", "GSIS", kChange};
constexpr Command kAlarmNotices{"%s%02X\r", "ARGI", kRead};

// The scale the sensor's resolution read confirms.
constexpr float kAccelerationScale = 3.90625f;  // 1000 / 256

// Thousandths of g of a count: scale x count + 0.5, truncated toward zero.
int milli_g(float scale, int count) { return static_cast<int>(double(scale) * count + 0.5); }

int read_threshold(MORASerialPortATCommander& c, const HexQuery& q, int* threshold) {
    return read_hex(c, q, threshold, [&](unsigned int count) {
        *threshold = static_cast<int>(62.5 * count + 0.5);
        return MORA_OK;
    });
}

// The scale is g-sensor state, kept under the event lock.
float scale_of(MORASerialPortATCommander& c) {
    MutexGuard hold(c.event_lock);
    return c.gsensor_scale;
}

int write_threshold(MORASerialPortATCommander& c, const Command& cmd, int threshold, int lowest, int highest) {
    // The count is worked out only for a threshold in range: a far one
    // would overflow on the way.
    const bool in_range = threshold >= lowest && threshold <= highest;
    return order(c, within(in_range), cmd, in_range ? threshold * 10 / 625 : 0);
}

}  // namespace

// Asking switches the sensor on when it is there.
int MORASerialPortATCommander::gsensor_available(char* present) {
    int rc = checks(*this, need(present));
    ATLine reply;
    if (rc != MORA_OK)
        return rc;
    rc = request(*this, reply, kOn);
    if (rc != MORA_OK && rc != MORA_ERR_GSENSOR_ABSENT)
        return rc;
    *present = rc == MORA_OK;
    return MORA_OK;
}

// Switching on is confirmed by a resolution read.
int MORASerialPortATCommander::gsensor_enable(bool enable) {
    int rc = order(*this, MORA_OK, enable ? kOn : kOff);
    if (rc != MORA_OK || !enable)
        return rc;
    rc = read_hex_checked(*this, kResolution, [](unsigned int) { return MORA_OK; });
    if (rc == MORA_OK) {
        MutexGuard hold(event_lock);
        gsensor_scale = kAccelerationScale;
    }
    return rc;
}

int MORASerialPortATCommander::gsensor_get_status(char* on) { return read_flag(*this, kStatus, on); }

int MORASerialPortATCommander::gsensor_read(mora_gsensor_value_t* value) {
    ATLine reply;
    if (int rc = query(*this, value, reply, kRead3))
        return rc;
    if (reply[0] == 'I')
        return MORA_ERR_GSENSOR_INVALID_DATA;
    // A mark character, then the three counts.
    unsigned int v[3];
    if (reply[0] == '\0' || !hex_fields(reply + 1, 4, v, 3))
        return MORA_ERR_INVALID_REPLY;
    const float scale = scale_of(*this);
    value->x = milli_g(scale, int16_t(v[0]));
    value->y = milli_g(scale, int16_t(v[1]));
    value->z = milli_g(scale, int16_t(v[2]));
    return MORA_OK;
}

int MORASerialPortATCommander::gsensor_get_resolution(mora_gsensor_res* resolution) {
    return read_hex(*this, kResolution, resolution, [&](unsigned int code) {
        *resolution = static_cast<mora_gsensor_res>(code);
        return MORA_OK;
    });
}

// The code travels as two hexadecimal digits; a wider one would say
// something else to the controller.
int MORASerialPortATCommander::gsensor_set_resolution(mora_gsensor_res resolution) {
    return order(*this, within(unsigned(resolution) <= 0xFF), kResolutionWrite, unsigned(resolution));
}

int MORASerialPortATCommander::gsensor_wakeup_enable(bool enable) {
    return wake_enable(*this, kWakeGsensor, enable);
}
int MORASerialPortATCommander::gsensor_get_wakeup_status(char* on) { return wake_status(*this, kWakeGsensor, on); }

int MORASerialPortATCommander::gsensor_get_wakeup_threshold(int* threshold) {
    return read_threshold(*this, kWakeupThreshold, threshold);
}
int MORASerialPortATCommander::gsensor_set_wakeup_threshold(int threshold) {
    return write_threshold(*this, kWakeupThresholdWrite, threshold, 62, 15999);
}
int MORASerialPortATCommander::gsensor_get_alarm_threshold(int* threshold) {
    return read_threshold(*this, kAlarmThreshold, threshold);
}
int MORASerialPortATCommander::gsensor_set_alarm_threshold(int threshold) {
    return write_threshold(*this, kAlarmThresholdWrite, threshold, 2000, 15000);
}

// Any nonzero value switches the controller's alarm notices on; the
// library queues them only for exactly 1.
int MORASerialPortATCommander::gsensor_set_arlarm(char on) {
    int rc = order(*this, MORA_OK, kAlarmNotices, on ? 1 : 0);
    if (rc == MORA_OK) {
        MutexGuard hold(event_lock);
        gsensor_alarm_capture = on == 1;
    }
    return rc;
}

int MORASerialPortATCommander::gsensor_get_arlarm(char* on) {
    int rc = checks(*this, need(on));
    if (rc == MORA_OK) {
        MutexGuard hold(event_lock);
        *on = gsensor_alarm_capture ? 1 : 0;
    }
    return rc;
}

// One queued sample, oldest first.
int MORASerialPortATCommander::gsensor_get_alarm_data(mora_gsensor_value_t* value) {
    int rc = checks(*this, need(value));
    if (rc != MORA_OK)
        return rc;
    MutexGuard hold(event_lock);
    if (alarm_read_index == alarm_write_index)
        return MORA_ERR_NO_ALARM_DATA;
    const AlarmSample& s = alarm_samples[alarm_read_index];
    alarm_read_index = (alarm_read_index + 1) % kAlarmRingSize;
    value->x = milli_g(gsensor_scale, s.x);
    value->y = milli_g(gsensor_scale, s.y);
    value->z = milli_g(gsensor_scale, s.z);
    return MORA_OK;
}
