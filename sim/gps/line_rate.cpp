// SPDX-License-Identifier: MIT
#include "line_rate.h"

#include <termios.h>

namespace gpssim {

namespace {

struct Speed {
    speed_t code;
    unsigned long baud;
};

// Maps termios speed codes to baud by table, since the codes need not equal the rates they name.
constexpr Speed kSpeeds[] = {
    {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

}  // namespace

unsigned long host_rate(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return 0;
    const speed_t code = cfgetispeed(&tio);
    for (const Speed& s : kSpeeds)
        if (s.code == code)
            return s.baud;
    // A speed outside the table gives 0, the same as a failed read, and so matches no rate the
    // receiver can have.
    return 0;
}

std::string garble(const std::string& bytes, uint32_t* state) {
    std::string out(bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        *state = *state * 1664525u + 1013904223u;
        // Uses the top byte of the state because the low bits of such a generator repeat after
        // short periods.
        out[i] = static_cast<char>((*state >> 24) ^ static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

}  // namespace gpssim
