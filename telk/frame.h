// SPDX-License-Identifier: MIT
// Framing of messages between the host and the vehicle-bus controller.
//
// A frame is 0xC0, the length L (payload bytes + 1, big-endian), the payload
// (type byte first) and a checksum that makes the sum of length, payload and
// checksum 0 modulo 256. Every byte after the start byte is escaped: 0xC0 as
// DB DC, 0xDB as DB DD. There is no end byte.
#ifndef TELK_FRAME_H
#define TELK_FRAME_H

#include <cstdint>

namespace wire {

constexpr int kMaxPayload = 512;       // largest payload a frame may carry
constexpr int kFrameStart = 0xC0;
constexpr int kFrameEscape = 0xDB;

// Largest encoded size of a payload of n bytes.
constexpr int max_frame_size(int n) { return 2 * n + 7; }

// Writes the frame for payload[0..n) into out (room for max_frame_size(n))
// and returns its size in bytes.
int encode_frame(uint8_t* out, const uint8_t* payload, int n);

// What the host does with a received message type.
enum class MessageClass { reply, bus, ignored };
MessageClass classify(uint8_t type);

// Byte-wise decoder. feed() returns the payload length (type byte included)
// when b completed a well-formed frame with at least a type byte, else 0.
// Bad escapes, bad checksums and lengths above kMaxPayload + 1 drop the frame;
// the decoder then waits for the next start byte outside a frame. An
// unescaped 0xC0 inside a frame is a payload byte. Between frames, a 0xDB
// directly before the start byte escapes the frame's first length byte;
// any other byte there cancels a pending escape.
class FrameDecoder {
public:
    int feed(uint8_t b);
    const uint8_t* payload() const { return buffer; }
    void reset();

private:
    bool escape = false;
    bool open = false;
    bool high_seen = false;
    bool length_seen = false;
    int length = 0;   // L: payload bytes + checksum
    uint8_t sum = 0;
    int count = 0;
    uint8_t buffer[kMaxPayload];
};

}  // namespace wire

#endif
