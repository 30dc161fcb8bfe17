// SPDX-License-Identifier: MIT
// Trouble codes: J1939's DM1 list, and OBD-II's two-byte codes.
#include <cstdio>

#include "telksig.h"

namespace {

// A DM1 with no active code carries one code of zeros; a multi-packet one
// may be padded with 0xFF.
bool placeholder(const uint8_t* c) {
    bool zeros = !c[0] && !c[1] && !c[2] && !c[3];
    bool ones = c[0] == 0xFF && c[1] == 0xFF && c[2] == 0xFF && c[3] == 0xFF;
    return zeros || ones;
}

}  // namespace

extern "C" {

TELKSIG_API int telksig_j1939_dm1(const uint8_t* data, size_t length, telksig_dm1* dm1, telksig_dtc* codes,
                                  size_t capacity) {
    if (!data || !dm1 || (!codes && capacity)) return TELKSIG_ERR_INVALID_PARAMETER;
    // Two bytes come before the list and a code takes four, so six is the least that holds one.
    if (length < 6) return TELKSIG_ERR_SHORT;
    dm1->malfunction_lamp = (data[0] >> 6) & 3;
    dm1->red_stop_lamp = (data[0] >> 4) & 3;
    dm1->amber_warning_lamp = (data[0] >> 2) & 3;
    dm1->protect_lamp = data[0] & 3;
    size_t n = 0;
    // A tail of fewer than four bytes is ignored.
    for (size_t at = 2; at + 4 <= length; at += 4) {
        const uint8_t* c = data + at;
        if (placeholder(c)) continue;
        if (n < capacity) {
            telksig_dtc& d = codes[n];
            // The number has 19 bits, low byte first, its top three in the upper bits of the third
            // byte. Bytes 0x64 0x00 0x23 give 65536 + 100 = 65636, and the low five bits leave an
            // fmi of 3.
            d.spn = c[0] | (uint32_t{c[1]} << 8) | (uint32_t{static_cast<uint8_t>(c[2] >> 5)} << 16);
            d.fmi = c[2] & 0x1F;
            d.occurrences = c[3] & 0x7F;
            d.conversion = c[3] >> 7;
        }
        // Codes that do not fit are still counted, so a call with capacity 0 tells how many
        // entries are needed.
        ++n;
    }
    dm1->count = n;
    return n > capacity ? TELKSIG_ERR_CAPACITY : TELKSIG_OK;
}

TELKSIG_API void telksig_obd2_dtc_text(uint8_t a, uint8_t b, char text[6]) {
    static const char kind[] = {'P', 'C', 'B', 'U'};
    // Five characters and the terminator fill the buffer exactly: 0xC1 0x23 becomes "U0123".
    std::snprintf(text, 6, "%c%u%X%X%X", kind[a >> 6], (a >> 4) & 3u, a & 0xFu, b >> 4, b & 0xFu);
}

TELKSIG_API int telksig_obd2_dtcs(const uint8_t* data, size_t length, char (*codes)[6], size_t capacity,
                                  size_t* count) {
    if (!data || !count || (!codes && capacity)) return TELKSIG_ERR_INVALID_PARAMETER;
    if (length < 1) return TELKSIG_ERR_SHORT;
    size_t listed = data[0];
    // The first byte announces the number of codes; three of them need 7 bytes, and a shorter
    // response is refused before anything is written.
    if (1 + 2 * listed > length) return TELKSIG_ERR_SHORT;
    size_t n = 0;
    for (size_t i = 0; i < listed; ++i) {
        uint8_t a = data[1 + 2 * i], b = data[2 + 2 * i];
        // An all-zero pair is dropped, so the count can be lower than the number announced.
        if (!a && !b) continue;
        if (n < capacity) telksig_obd2_dtc_text(a, b, codes[n]);
        ++n;
    }
    *count = n;
    return n > capacity ? TELKSIG_ERR_CAPACITY : TELKSIG_OK;
}

}  // extern "C"
