// SPDX-License-Identifier: MIT
// The comma-separated fields of one sentence and strict readers for the
// kinds of value NMEA fields hold. Every reader answers false for an empty
// or malformed field and leaves its output alone then.
#ifndef GPS_FIELDS_H
#define GPS_FIELDS_H

#include <cstddef>

#include "gps.h"

namespace gps {

class Fields {
public:
    // Splits the text between the start character and the '*' of a
    // sentence whose checksum has been checked. Field 0 is the address
    // ("GPGGA").
    Fields(const char* sentence, size_t length);

    size_t count() const { return count_; }
    // The field's text, "" beyond the last field.
    const char* operator[](size_t i) const { return i < count_ ? field_[i] : ""; }
    bool empty(size_t i) const { return (*this)[i][0] == '\0'; }

    // Most fields a sentence of GPS_SENTENCE_MAX characters can hold (all
    // of them empty).
    static constexpr size_t kMaxFields = GPS_SENTENCE_MAX + 1;

private:
    char text_[GPS_SENTENCE_MAX + 1];
    const char* field_[kMaxFields];
    size_t count_ = 0;
};

// Unsigned decimal integer of at most nine digits, nothing else.
bool read_int(const char* s, long* value);
// Integer within [low, high].
bool read_int_in(const char* s, long low, long high, long* value);
// Decimal number: optional sign, digits, optional fraction. No exponent.
bool read_decimal(const char* s, double* value);
// Latitude or longitude "dddmm.mmmm" with its hemisphere field ("N", "S",
// "E", "W"), as signed degrees; max_degrees is 90 or 180.
bool read_angle(const char* s, const char* hemisphere, int max_degrees, double* degrees);
// Time of day "hhmmss[.sss]" in milliseconds since midnight.
bool read_time_of_day(const char* s, long* ms);

}  // namespace gps

#endif
