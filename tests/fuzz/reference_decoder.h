// SPDX-License-Identifier: MIT
// An independent reading of the frame format, written as an explicit state
// machine, against which the fuzz targets compare the library's decoder.
//
// 0xC0 opens a frame only outside a frame; 0xDB escapes the next byte (DC
// for C0, DD for DB, anything else drops the frame); between frames an
// escape stays pending only up to the next byte, so DB C0 escapes the first
// length byte and DB followed by anything else escapes nothing; the
// big-endian length L counts payload bytes plus the
// checksum; the checksum makes length, payload and checksum sum to 0 mod
// 256; frames without a type byte or with more than 512 payload bytes are
// dropped.
#ifndef FUZZ_REFERENCE_DECODER_H
#define FUZZ_REFERENCE_DECODER_H

#include <cstdint>
#include <vector>

namespace reference {

class Decoder {
public:
    // A complete, well-formed frame's payload when b finished one; empty
    // otherwise.
    std::vector<uint8_t> feed(uint8_t b) {
        if (!escaped && b == 0xDB) {
            escaped = true;
            return {};
        }
        if (state == State::idle) {
            if (b == 0xC0) {
                state = State::length_high;
                payload.clear();
                sum = 0;
            } else {
                escaped = b == 0xDB;
            }
            return {};
        }
        if (escaped) {
            escaped = false;
            if (b == 0xDC) {
                b = 0xC0;
            } else if (b == 0xDD) {
                b = 0xDB;
            } else {
                state = State::idle;
                return {};
            }
        }
        sum = static_cast<uint8_t>(sum + b);
        switch (state) {
        case State::length_high:
            length = b << 8;
            state = State::length_low;
            return {};
        case State::length_low:
            length |= b;
            if (length > 513)
                state = State::idle;
            else
                state = length > 1 ? State::body : State::checksum;
            return {};
        case State::body:
            payload.push_back(b);
            if (static_cast<int>(payload.size()) == length - 1)
                state = State::checksum;
            return {};
        case State::checksum:
        case State::idle:
            break;
        }
        state = State::idle;
        if (sum != 0 || payload.empty())
            return {};
        return payload;
    }

private:
    enum class State { idle, length_high, length_low, body, checksum };
    State state = State::idle;
    bool escaped = false;
    int length = 0;
    uint8_t sum = 0;
    std::vector<uint8_t> payload;
};

// Message classes of the types the host receives.
enum class Class { reply, bus, ignored };

inline Class classify(uint8_t type) {
    switch (type) {
    case 0x00: case 0x55: case 0x5C: case 0xB7: case 0xE2: case 0xE4:
    case 0xE6: case 0xE8: case 0xF2: case 0xF8: case 0xFD:
        return Class::reply;
    case 0x06: case 0x09: case 0x15: case 0x16: case 0x2B: case 0x5E:
        return Class::bus;
    default:
        return Class::ignored;
    }
}

}  // namespace reference

#endif
