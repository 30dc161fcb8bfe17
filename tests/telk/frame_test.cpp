// SPDX-License-Identifier: MIT
// Frame encoding and the byte-wise decoder.
#include <gtest/gtest.h>

#include <vector>

#include "frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& payload) {
    // Parentheses matter: they ask for that many zero bytes, where braces would make a one-element
    // list. The buffer has the worst-case size and is then cut to the length encode_frame()
    // returns.
    Bytes out(wire::max_frame_size(int(payload.size())));
    out.resize(wire::encode_frame(out.data(), payload.data(), int(payload.size())));
    return out;
}

// Feeds the stream and collects every delivered payload.
std::vector<Bytes> decode(const Bytes& stream) {
    wire::FrameDecoder d;
    // The decoder is reset before its first byte and never between frames, so whatever a broken
    // frame leaves behind acts on the bytes that follow, as on a real line.
    d.reset();
    std::vector<Bytes> frames;
    for (uint8_t b : stream) {
        int n = d.feed(b);
        // A positive result is the payload length, given on the byte that completes a frame. The
        // payload is copied out at once, before the decoder is fed again.
        if (n > 0)
            frames.emplace_back(d.payload(), d.payload() + n);
    }
    return frames;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FrameEncode, Vectors) {
    // A frame is C0, two length bytes with the high one first, the payload and a checksum. The
    // length counts the payload and the checksum, and the checksum brings the sum of length,
    // payload and itself to zero modulo 256: 0x02 + 0xF9 + 0x05 = 0x100. After the leading C0, a
    // C0 is sent as DB DC and a DB as DB DD; length and checksum are worked out on the unescaped
    // bytes.
    struct Case {
        const char* what;
        Bytes payload;
        Bytes frame;
    } cases[] = {
        {"mode query", {0xF9}, {0xC0, 0x00, 0x02, 0xF9, 0x05}},
        {"C0 and DB in the payload", {0x15, 0xC0, 0xDB}, {0xC0, 0x00, 0x04, 0x15, 0xDB, 0xDC, 0xDB, 0xDD, 0x4C}},
        {"checksum C0", {0x3E}, {0xC0, 0x00, 0x02, 0x3E, 0xDB, 0xDC}},
        {"checksum DB", {0x23}, {0xC0, 0x00, 0x02, 0x23, 0xDB, 0xDD}},
        {"line-rate switch", {0x53, 0x08, 0x00}, {0xC0, 0x00, 0x04, 0x53, 0x08, 0x00, 0xA1}},
        {"start message", {0xF0, 0x00}, {0xC0, 0x00, 0x03, 0xF0, 0x00, 0x0D}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.payload), c.frame) << c.what;
}

TEST(FrameEncode, LengthBytesAreEscaped) {
    // L = 0xC0 and L = 0xDB: the low length byte needs escaping.
    for (int n : {0xBF, 0xDA}) {
        Bytes payload(n, 0x01);
        Bytes frame = encode(payload);
        // Stops before the indexing below could run past a frame that is too short.
        ASSERT_GE(frame.size(), 4u);
        EXPECT_EQ(frame[1], 0x00);
        EXPECT_EQ(frame[2], 0xDB);
        EXPECT_EQ(frame[3], n + 1 == 0xC0 ? 0xDC : 0xDD);
        EXPECT_EQ(decode(frame), std::vector<Bytes>{payload});
    }
}

TEST(FrameEncode, WorstCaseSizeAndRoundTrip) {
    Bytes all(wire::kMaxPayload);
    // The value wraps after 0xFF, so with 512 bytes every byte value occurs twice, including both
    // that need escaping.
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = uint8_t(i);
    // The costliest payload: 512 bytes of C0 double to 1024, which with the start byte, two length
    // bytes and the checksum makes 1028.
    Bytes special(wire::kMaxPayload, 0xC0);
    for (const Bytes& p : {all, special}) {
        Bytes frame = encode(p);
        EXPECT_LE(frame.size(), size_t(wire::max_frame_size(int(p.size()))));
        EXPECT_EQ(decode(frame), std::vector<Bytes>{p});
    }
    // Every payload byte escaped; length 0x0201 and checksum 0xFD need none.
    EXPECT_EQ(encode(special).size(), 1u + 2u + 2u * wire::kMaxPayload + 1u);
}

TEST(FrameDecode, Streams) {
    const Bytes f9 = encode({0xF9});
    const Bytes can = encode({0x15, 0x01, 0xC0, 0xDB});
    // Holds no byte that needs escaping, so where it is lost below, the stray DB before it is the
    // cause.
    const Bytes plain = encode({0x15, 0x01});
    // One byte short of the 514 that length 0x0202 announces. A decoder that accepted this length
    // would take the C0 of the next frame as its last byte and lose that frame.
    Bytes long_garbage(513, 0x11);
    // In the truncated case the length 5 takes 15 01 C0 00 02, eating the start of the next frame;
    // the sum is 0xDD and not zero, so it is dropped, the leftover F9 05 is skipped and the second
    // good frame is delivered. A stray DB stays pending across a C0 but is used up by any other
    // byte, which is why garbage after it saves the next frame.
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Bytes> frames;
    } cases[] = {
        {"bad checksum, then a good frame", cat({{0xC0, 0x00, 0x02, 0xF9, 0x06}, can}), {{0x15, 0x01, 0xC0, 0xDB}}},
        {"garbage between frames", cat({{0x11, 0x22, 0xDC, 0xDD}, f9, {0x33, 0x00}, can}),
         {{0xF9}, {0x15, 0x01, 0xC0, 0xDB}}},
        {"lone DB between frames escapes the next length byte", cat({f9, {0xDB}, plain, f9}), {{0xF9}, {0xF9}}},
        {"escape pairs left over from a dropped frame", cat({{0xC0, 0x00, 0x04, 0x15, 0xDB, 0x01, 0xDB, 0xDC, 0x00}, can, can}),
         {{0x15, 0x01, 0xC0, 0xDB}, {0x15, 0x01, 0xC0, 0xDB}}},
        {"lone DB, garbage, then a frame", cat({{0xDB, 0x11}, f9}), {{0xF9}}},
        {"length 0x0202 dropped at the length field", cat({{0xC0, 0x02, 0x02}, long_garbage, f9}), {{0xF9}}},
        {"unescaped C0 inside a frame is payload", {0xC0, 0x00, 0x03, 0x15, 0xC0, 0x28}, {{0x15, 0xC0}}},
        {"truncated frame swallows the next one", cat({{0xC0, 0x00, 0x05, 0x15, 0x01}, f9, f9}), {{0xF9}}},
        {"bad escape drops the frame", cat({{0xC0, 0x00, 0x02, 0xDB, 0x01, 0x05}, f9}), {{0xF9}}},
        {"frame without a type byte", cat({{0xC0, 0x00, 0x01, 0xFF}, f9}), {{0xF9}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.stream), c.frames) << c.what;
}

TEST(FrameDecode, LargestPayloadAccepted) {
    Bytes p(wire::kMaxPayload, 0x5A);
    // The length here is 0x0201, the largest accepted; the streams above show 0x0202 being
    // dropped.
    p[0] = 0x06;
    EXPECT_EQ(decode(encode(p)), std::vector<Bytes>{p});
}

// Only the first payload byte decides the class, and the classes are not contiguous ranges: 0x5C
// is a reply but 0x5E is bus traffic, and 0xF8 is a reply but 0xF9 is ignored. The loops use int
// so that a failure prints a number and not a character.
TEST(FrameClassify, Types) {
    for (int t : {0x00, 0x55, 0x5C, 0xB7, 0xE2, 0xE4, 0xE6, 0xE8, 0xF2, 0xF8, 0xFD})
        EXPECT_EQ(wire::classify(uint8_t(t)), wire::MessageClass::reply) << t;
    for (int t : {0x06, 0x09, 0x15, 0x16, 0x2B, 0x5E})
        EXPECT_EQ(wire::classify(uint8_t(t)), wire::MessageClass::bus) << t;
    for (int t : {0xB0, 0xB3, 0x11, 0xF9, 0xFF})
        EXPECT_EQ(wire::classify(uint8_t(t)), wire::MessageClass::ignored) << t;
}

}  // namespace
