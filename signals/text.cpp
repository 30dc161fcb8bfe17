// SPDX-License-Identifier: MIT
#include <cstdint>

#include "model.h"

namespace telksig {

// Brings text to UTF-8. to_utf8 returns text that passes valid_utf8 unchanged and otherwise
// re-encodes it byte by byte as Windows-1252. The choice is made for the whole text, so one
// malformed sequence changes how all its high bytes are read.
static bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // 9 marks a byte that cannot start a sequence, such as a lone continuation byte.
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        // 0xC0 and 0xC1 could only start overlong forms of ASCII. A sequence cut off by the end of
        // the text is refused too.
        if (extra == 9 || (extra && c < 0xC2) || i + extra >= s.size() + (extra ? 0 : 1)) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// Windows-1252's 0x80-0x9F; the rest of the upper half is Latin-1.
static const uint16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                   0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string to_utf8(const std::string& text) {
    if (valid_utf8(text)) return text;
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        unsigned cp = c < 0x80 ? c : c < 0xA0 ? kHigh[c - 0x80] : c;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // 0x80 maps to 0x20AC and becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace telksig
