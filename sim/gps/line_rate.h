// SPDX-License-Identifier: MIT
// The line rate of a simulated receiver on a pseudo-terminal.
//
// A pseudo-terminal carries bytes at any speed setting, so the rate is
// modelled: the receiver sends at its own rate, and before each write it
// reads the speed the host last set on the line (the terminal settings,
// through a slave descriptor of its own, are the host's). When the two
// differ, the host's UART would see framing garbage, so the bytes are
// replaced by garbage of the same length; such bytes can carry '$', '*',
// hexadecimal digits and line ends like the real thing, but no sentence
// with a good checksum in practice.
//
// The rate is checked when bytes are queued, not when the host reads them.
// So that bytes queued before a change do not reach the host as if sent at
// its new rate, the terminal starts at a rate no receiver uses, and the
// receiver drops what is still queued when it sees the host's rate change.
#ifndef GPS_SIM_LINE_RATE_H
#define GPS_SIM_LINE_RATE_H

#include <cstdint>
#include <string>

namespace gpssim {

// The input speed set on the terminal behind fd, in baud; 0 if unknown.
unsigned long host_rate(int fd);

// Bytes as a host at a wrong rate receives them: same length, scrambled
// with a deterministic generator (state carries over between calls).
std::string garble(const std::string& bytes, uint32_t* state);

// Bytes per second of a line at baud, 10 bits a byte.
inline unsigned long bytes_per_second(unsigned long baud) { return baud / 10; }

}  // namespace gpssim

#endif
