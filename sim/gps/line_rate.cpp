// SPDX-License-Identifier: MIT
#include "line_rate.h"

#include <termios.h>

#include "rate_table.h"

namespace gpssim {

unsigned long host_rate(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return 0;
    return line_rate_of(cfgetispeed(&tio));
}

std::string garble(const std::string& bytes, uint32_t* state) {
    std::string out(bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        *state = *state * 1664525u + 1013904223u;
        // The noise byte is the generator's top one, because the low bits of a linear congruential
        // generator modulo 2^32 repeat after short periods; an empty input leaves the state
        // unchanged.
        out[i] = static_cast<char>((*state >> 24) ^ static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

}  // namespace gpssim
