// SPDX-License-Identifier: MIT
// Frame codec of the vehicle-bus controller's serial protocol.
#include "frame.h"

#include <array>

namespace wire {

namespace {

constexpr uint8_t kEscapedStart = 0xDC;   // DB DC stands for C0
constexpr uint8_t kEscapedEscape = 0xDD;  // DB DD stands for DB

inline uint8_t* put_escaped(uint8_t* out, uint8_t b) {
    if (b == kFrameStart) {
        *out++ = kFrameEscape;
        *out++ = kEscapedStart;
    } else if (b == kFrameEscape) {
        *out++ = kFrameEscape;
        *out++ = kEscapedEscape;
    } else {
        *out++ = b;
    }
    return out;
}

constexpr std::array<MessageClass, 256> make_classes() {
    std::array<MessageClass, 256> table{};
    for (auto& c : table)
        c = MessageClass::ignored;
    for (uint8_t t : {0x00, 0x55, 0x5C, 0xB7, 0xE2, 0xE4, 0xE6, 0xE8, 0xF2, 0xF8, 0xFD})
        table[t] = MessageClass::reply;
    for (uint8_t t : {0x06, 0x09, 0x15, 0x16, 0x2B, 0x5E})
        table[t] = MessageClass::bus;
    return table;
}

constexpr std::array<MessageClass, 256> kClasses = make_classes();

}  // namespace

int encode_frame(uint8_t* out, const uint8_t* payload, int n) {
    uint8_t* p = out;
    *p++ = kFrameStart;
    const int length = n + 1;  // the checksum counts as well
    const uint8_t high = uint8_t(length >> 8);
    const uint8_t low = uint8_t(length);
    uint8_t sum = uint8_t(high + low);
    p = put_escaped(p, high);
    p = put_escaped(p, low);
    for (int i = 0; i < n; ++i) {
        sum = uint8_t(sum + payload[i]);
        p = put_escaped(p, payload[i]);
    }
    p = put_escaped(p, uint8_t(0x100 - sum));
    return int(p - out);
}

MessageClass classify(uint8_t type) { return kClasses[type]; }

void FrameDecoder::reset() {
    escape = false;
    open = false;
    high_seen = false;
    length_seen = false;
    length = 0;
    sum = 0;
    count = 0;
}

int FrameDecoder::feed(uint8_t b) {
    if (!escape && b == kFrameEscape) {
        escape = true;
        return 0;
    }
    if (!open) {
        // Resynchronise only on a start byte seen outside a frame. An escape
        // byte just before it applies to the frame's first length byte. Any
        // other byte cancels a pending escape: the rest of a dropped frame is
        // scanned out here, and its DB DC / DB DD pairs must not cost the
        // next frame (which would in turn leave its pairs out here, and so
        // on for every following frame that carries an escaped byte).
        if (b == kFrameStart) {
            open = true;
            high_seen = false;
            length_seen = false;
            sum = 0;
            count = 0;
        } else {
            escape = b == kFrameEscape;
        }
        return 0;
    }
    if (escape) {
        escape = false;
        if (b == kEscapedStart) {
            b = kFrameStart;
        } else if (b == kEscapedEscape) {
            b = kFrameEscape;
        } else {
            open = false;  // bad escape: drop the frame
            return 0;
        }
    }
    sum = uint8_t(sum + b);
    if (!length_seen) {
        if (!high_seen) {
            high_seen = true;
            length = b;
            return 0;
        }
        length_seen = true;
        length = length * 256 + b;
        if (length - 1 > kMaxPayload)
            open = false;  // more than the buffer holds: drop at the length field
        return 0;
    }
    if (count < length - 1) {
        buffer[count++] = b;
        return 0;
    }
    // b is the checksum.
    open = false;
    if (sum != 0 || count == 0)
        return 0;
    return count;
}

}  // namespace wire
