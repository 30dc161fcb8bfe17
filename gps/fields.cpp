// SPDX-License-Identifier: MIT
#include "fields.h"

#include <cstring>

namespace gps {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads n digits at s as a number; false unless all are digits.
bool digits(const char* s, int n, long* value) {
    long v = 0;
    for (int i = 0; i < n; ++i) {
        // The terminator is not a digit either, so a string shorter than n ends the loop here and
        // is not read past its end. read_time_of_day relies on this.
        if (!is_digit(s[i]))
            return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

Fields::Fields(const char* sentence, size_t length) {
    // Drop the start character and everything from the '*' on.
    const char* star = static_cast<const char*>(std::memchr(sentence, '*', length));
    size_t body = star ? static_cast<size_t>(star - sentence) : length;
    // Guards the unsigned size: taking one from an empty body would wrap to a huge length.
    if (body > 0) {
        --body;
        ++sentence;
    }
    if (body > GPS_SENTENCE_MAX)
        body = GPS_SENTENCE_MAX;
    std::memcpy(text_, sentence, body);
    text_[body] = '\0';
    field_[count_++] = text_;
    // Each comma becomes a terminator, so the fields are strings inside text_ and live as long as
    // this object. "GPGGA,,5" gives "GPGGA", "" and "5": empty fields keep their place, which the
    // handlers' fixed indexes need.
    for (size_t i = 0; i < body && count_ < kMaxFields; ++i) {
        if (text_[i] == ',') {
            text_[i] = '\0';
            field_[count_++] = text_ + i + 1;
        }
    }
}

bool read_int(const char* s, long* value) {
    size_t n = std::strlen(s);
    // Nine digits fit even a 32-bit long, so the sum in digits cannot overflow.
    if (n == 0 || n > 9)
        return false;
    return digits(s, static_cast<int>(n), value);
}

bool read_int_in(const char* s, long low, long high, long* value) {
    long v;
    if (!read_int(s, &v) || v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool read_decimal(const char* s, double* value) {
    double sign = 1;
    if (*s == '-' || *s == '+') {
        sign = *s == '-' ? -1 : 1;
        ++s;
    }
    double v = 0;
    int whole = 0, fraction = 0;
    for (; is_digit(*s) && whole < 12; ++s, ++whole)
        v = v * 10 + (*s - '0');
    if (*s == '.') {
        ++s;
        double scale = 0.1;
        for (; is_digit(*s) && fraction < 12; ++s, ++fraction, scale /= 10)
            v += (*s - '0') * scale;
    }
    // A thirteenth digit in either part is left unread and fails here, as does trailing text. The
    // digit count rejects "", "-" and ".", while "5." and ".5" pass.
    if (*s != '\0' || whole + fraction == 0)
        return false;
    *value = sign * v;
    return true;
}

bool read_angle(const char* s, const char* hemisphere, int max_degrees, double* degrees) {
    // The minutes are the two digits before the point (or the end).
    const char* point = std::strchr(s, '.');
    const size_t whole = point ? static_cast<size_t>(point - s) : std::strlen(s);
    // Two minute digits need at least one degree digit before them. The sign belongs to the
    // hemisphere field, so a signed number is refused.
    if (whole < 3 || whole > 5 || *s == '-' || *s == '+')
        return false;
    double value;
    long deg;
    if (!read_decimal(s, &value) || !digits(s, static_cast<int>(whole - 2), &deg))
        return false;
    // "4807.038" gives deg 48 and value 4807.038, so minutes are 7.038 and the result is 48.1173
    // degrees.
    const double minutes = value - deg * 100.0;
    if (minutes >= 60.0)
        return false;
    double d = deg + minutes / 60.0;
    if (d > max_degrees)
        return false;
    const char h = hemisphere[0];
    const bool negative = (max_degrees == 90) ? h == 'S' : h == 'W';
    const bool positive = (max_degrees == 90) ? h == 'N' : h == 'E';
    if ((!negative && !positive) || hemisphere[1] != '\0')
        return false;
    *degrees = negative ? -d : d;
    return true;
}

bool read_time_of_day(const char* s, long* ms) {
    long hh, mm, ss;
    // The order matters: each pair is read after the one before it proved to be digits, so s + 2
    // and s + 4 stay inside the string.
    if (!digits(s, 2, &hh) || !digits(s + 2, 2, &mm) || !digits(s + 4, 2, &ss))
        return false;
    // Second 60 is let through for a leap second.
    if (hh > 23 || mm > 59 || ss > 60)
        return false;
    long millis = 0;
    const char* rest = s + 6;
    if (*rest == '.') {
        ++rest;
        // The scale runs 100, 10, 1, then 0, so ".5" is 500 ms and digits after the third are
        // checked but add nothing.
        long scale = 100;
        for (; is_digit(*rest); ++rest, scale /= 10)
            millis += (*rest - '0') * scale;
    }
    if (*rest != '\0')
        return false;
    *ms = ((hh * 60 + mm) * 60 + ss) * 1000 + millis;
    return true;
}

}  // namespace gps
