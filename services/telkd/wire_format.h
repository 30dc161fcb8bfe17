// SPDX-License-Identifier: MIT
// The controller's framed messages as the daemon answers them to its
// clients: reply types, the verdicts of the status reply, and big-endian
// fields. The layouts are those the library reads (telk/).
#ifndef TELKD_WIRE_FORMAT_H
#define TELKD_WIRE_FORMAT_H

#include <cstdint>
#include <vector>

namespace telkd {

using Payload = std::vector<uint8_t>;

namespace reply {
constexpr uint8_t kStatus = 0x00;      // verdict
constexpr uint8_t kVersion = 0xF8;     // major, minor
constexpr uint8_t kMode = 0xF2;        // three mode bytes
constexpr uint8_t kSpeed = 0x55;       // channel, speed code, bus mode
constexpr uint8_t kMask = 0xFD;        // channel, index, extended, mode, 8 filter bytes
constexpr uint8_t kPgnList = 0xE4;     // channel, count (4), 3 bytes per PGN
constexpr uint8_t kObd2List = 0xE6;    // channel, count (4), 1 byte per value
constexpr uint8_t kJ1708List = 0xE2;   // count (4), 1 byte per MID
constexpr uint8_t kJ1587List = 0xE8;   // count (4), 2 bytes per PID
}  // namespace reply

// Verdicts of the status reply; the library takes any but kOk as a refusal.
namespace verdict {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadChannel = 0x01;
constexpr uint8_t kBadIndex = 0x02;    // filter slot above 13, or an unused slot read
constexpr uint8_t kBadLength = 0x03;
constexpr uint8_t kListFull = 0x04;
constexpr uint8_t kAbsent = 0x05;      // removing what the list does not hold
constexpr uint8_t kBadValue = 0x07;
constexpr uint8_t kRefused = 0x08;     // a setting only the daemon's operator may change
}  // namespace verdict

inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | be16(p + 1); }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | be24(p + 1); }
// Appends v as `bytes` big-endian bytes.
inline void put_be(Payload& out, uint32_t v, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

inline Payload status_reply(uint8_t v) { return {reply::kStatus, v}; }

}  // namespace telkd

#endif
