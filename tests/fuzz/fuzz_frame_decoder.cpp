// SPDX-License-Identifier: MIT
// Fuzz target: the frame decoder and the link's classification of what it
// decodes.
//
// The input is fed byte by byte to the library's decoder and to an
// independent reference decoder; both must finish the same frames with the
// same payloads at the same bytes, every finished frame must hold at most
// 512 payload bytes, and its type must fall in the same class (reply, bus
// message, ignored). The input is also taken as a payload: encoded into a
// buffer of exactly the promised maximum size, it must decode back to
// itself at the frame's last byte and at no earlier byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame.h"
#include "reference_decoder.h"

namespace {

void require(bool ok) {
    if (!ok)
        abort();
}

bool same_class(wire::MessageClass a, reference::Class b) {
    switch (a) {
    case wire::MessageClass::reply: return b == reference::Class::reply;
    case wire::MessageClass::bus: return b == reference::Class::bus;
    case wire::MessageClass::ignored: return b == reference::Class::ignored;
    }
    return false;
}

void decode_against_reference(const uint8_t* data, size_t size) {
    wire::FrameDecoder decoder;
    reference::Decoder ref;
    for (size_t i = 0; i < size; ++i) {
        int n = decoder.feed(data[i]);
        std::vector<uint8_t> expected = ref.feed(data[i]);
        require(n == static_cast<int>(expected.size()));
        if (n == 0)
            continue;
        require(n <= wire::kMaxPayload);
        require(memcmp(decoder.payload(), expected.data(), n) == 0);
        require(same_class(wire::classify(decoder.payload()[0]), reference::classify(expected[0])));
    }
}

void encode_round_trip(const uint8_t* data, size_t size) {
    if (size < 1 || size > static_cast<size_t>(wire::kMaxPayload))
        return;
    const int n = static_cast<int>(size);
    const int room = wire::max_frame_size(n);
    std::unique_ptr<uint8_t[]> frame(new uint8_t[room]);  // exact size: overruns are reported
    int length = wire::encode_frame(frame.get(), data, n);
    require(length >= n + 4 && length <= room);
    require(frame[0] == wire::kFrameStart);
    for (int i = 1; i < length; ++i)
        require(frame[i] != wire::kFrameStart);  // only the start byte is unescaped C0

    wire::FrameDecoder decoder;
    for (int i = 0; i < length; ++i) {
        int got = decoder.feed(frame[i]);
        require(got == (i == length - 1 ? n : 0));
    }
    require(memcmp(decoder.payload(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decode_against_reference(data, size);
    encode_round_trip(data, size);
    return 0;
}
