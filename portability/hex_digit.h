// SPDX-License-Identifier: MIT
// The value of one hexadecimal digit, for the parsers of text forms: NMEA
// checksums, candump log lines, the tools' message notation.
#ifndef PORTABILITY_HEX_DIGIT_H
#define PORTABILITY_HEX_DIGIT_H

namespace portability {

// 0 to 15, or -1 for a character that is no hexadecimal digit (either case).
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace portability

#endif
