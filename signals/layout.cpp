// SPDX-License-Identifier: MIT
#include "layout.h"

// Position of a field's first bit in the linear order of its byte order:
// for little-endian fields the bit number itself (least significant bit
// first), for big-endian ones the bit's place counted from bit 7 of byte 0
// downwards (most significant bit first).
static unsigned linear_start(unsigned start, bool big_endian) {
    return big_endian ? (start / 8) * 8 + (7 - start % 8) : start;
}

bool plan_extraction(unsigned start, unsigned bits, bool big_endian, unsigned length, Extraction* out) {
    if (bits < 1 || bits > 64 || start >= 512) return false;
    unsigned first = linear_start(start, big_endian);
    unsigned last = first + bits - 1;
    if (last / 8 >= length) return false;
    out->offset = static_cast<uint8_t>(first / 8);
    out->shift = static_cast<uint8_t>(first % 8);
    out->length = static_cast<uint8_t>(bits);
    out->big_endian = big_endian;
    out->spill = out->shift + bits > 64;
    out->bytes = static_cast<uint8_t>(last / 8 + 1);
    return true;
}

// Bit by bit: encoding is not on the hot path, and this form is easy to
// check against the extraction above.
void insert(const Extraction& e, uint64_t raw, uint8_t* data) {
    unsigned first = e.offset * 8u + e.shift;
    for (unsigned i = 0; i < e.length; ++i) {
        unsigned linear = first + i;
        unsigned byte = linear / 8;
        // Little-endian: linear bit n is bit n%8 of its byte and carries
        // value bit i. Big-endian: linear order runs from bit 7 down and
        // from the most significant value bit.
        unsigned bit = e.big_endian ? 7 - linear % 8 : linear % 8;
        unsigned value_bit = e.big_endian ? e.length - 1 - i : i;
        uint8_t mask = static_cast<uint8_t>(1u << bit);
        if ((raw >> value_bit) & 1)
            data[byte] |= mask;
        else
            data[byte] &= static_cast<uint8_t>(~mask);
    }
}
