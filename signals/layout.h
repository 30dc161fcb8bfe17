// SPDX-License-Identifier: MIT
// Where a signal's bits sit in a frame, computed once from the DBC's start
// bit, length and byte order.
//
// Little-endian ("Intel", @1) fields count their start bit as the least
// significant bit, numbering bits 0..7 of byte 0, 8..15 of byte 1 and so on.
// Big-endian ("Motorola", @0) fields give the most significant bit in the
// same numbering and run towards bit 0 of the byte, then on to bit 7 of the
// next byte. Both become a run of bits in one linear order, so extraction is
// one 64-bit load (and one more byte when a field of up to 64 bits starts
// mid-byte), a shift and a mask.
#ifndef TELKSIG_LAYOUT_H
#define TELKSIG_LAYOUT_H

#include <cstdint>
#include <cstring>

struct Extraction {
    uint8_t offset = 0;  // first byte of the 64-bit window
    uint8_t shift = 0;   // bits of the window before the field
    uint8_t length = 0;  // 1 to 64
    bool big_endian = false;
    bool spill = false;  // the field reaches into the byte after the window
    uint8_t bytes = 0;   // bytes the frame must have to carry the field
};

// False if the field does not fit in `length` bytes of data.
bool plan_extraction(unsigned start, unsigned bits, bool big_endian, unsigned length, Extraction* out);

// Frame data padded so that a window read never leaves it.
constexpr unsigned kPaddedData = 64 + 16;

inline uint64_t extract(const Extraction& e, const uint8_t* padded) {
    uint64_t window;
    std::memcpy(&window, padded + e.offset, sizeof window);
    uint64_t v;
    if (!e.big_endian) {
        v = window >> e.shift;
        if (e.spill) v |= static_cast<uint64_t>(padded[e.offset + 8]) << (64 - e.shift);
    } else {
        window = __builtin_bswap64(window);
        v = window << e.shift;
        if (e.spill) v |= static_cast<uint64_t>(padded[e.offset + 8]) >> (8 - e.shift);
        return v >> (64 - e.length);
    }
    return e.length == 64 ? v : v & ((uint64_t{1} << e.length) - 1);
}

// Writes the low bits of raw into the field, leaving the other bits alone.
void insert(const Extraction& e, uint64_t raw, uint8_t* data);

#endif
