// SPDX-License-Identifier: MIT
// Supply voltages as the controller counts them: volts = scale x count, with
// the scale in volts per count read from the controller at init.
#ifndef MORA_VOLTAGE_H
#define MORA_VOLTAGE_H

#include <cmath>

inline float volts_from_count(float scale, unsigned int count) { return scale * float(count); }

// The count of a threshold, rounded to the nearest (volts / scale + 0.5,
// the fraction dropped, in double precision). False when it does not fit the
// four hexadecimal digits it travels in, which a negative, huge or NaN
// voltage would not: such a value would be cut or undefined.
inline bool count_from_volts(float scale, float volts, unsigned int* count) {
    double c = double(volts) / double(scale) + 0.5;
    if (!(c >= 0.0 && c < 65536.0))
        return false;
    *count = static_cast<unsigned int>(c);
    return true;
}

#endif
