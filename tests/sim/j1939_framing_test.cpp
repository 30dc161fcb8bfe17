// SPDX-License-Identifier: MIT
// J1939 identifiers, transport segmentation and broadcast reassembly.
#include <gtest/gtest.h>

#include "host_line.h"
#include "j1939_framing.h"
#include "telk_sim.h"

using telksim::Bytes;
using telksim::CanFrame;
namespace j1939 = telksim::j1939;

namespace {

// Bytes run 1, 2, 3 and so on, without repeating at the sizes used here, so a lost, swapped or
// padded byte shows up when the data is compared.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i + 1);
    return b;
}

TEST(J1939Framing, IdentifiersFollowThePdu1AndPdu2Rule) {
    struct Case {
        uint32_t id;
        uint8_t priority;
        uint32_t pgn;
        uint8_t destination, source;
    } cases[] = {
        {0x0CF00400, 3, 0xF004, 0xFF, 0x00},   // PDU2: PS belongs to the PGN
        {0x18FECA00, 6, 0xFECA, 0xFF, 0x00},
        {0x18EAFFF9, 6, 0xEA00, 0xFF, 0xF9},   // PDU1 to all
        {0x18EA00F9, 6, 0xEA00, 0x00, 0xF9},   // PDU1 to address 0
        {0x1DEF2180, 7, 0x1EF00, 0x21, 0x80},  // data page kept
    };
    for (const Case& c : cases) {
        // 0x18EAFFF9 has PF 0xEA, below 0xF0, so PS 0xFF is the destination and the PGN ends in
        // 00. In 0x0CF00400 PF is 0xF0, so 04 joins the PGN and the destination reads as 0xFF.
        j1939::Group g = j1939::decode_id(c.id);
        EXPECT_EQ(g.priority, c.priority) << std::hex << c.id;
        EXPECT_EQ(g.pgn, c.pgn) << std::hex << c.id;
        EXPECT_EQ(g.destination, c.destination) << std::hex << c.id;
        EXPECT_EQ(g.source, c.source) << std::hex << c.id;
        // For a PDU2 group the 0xFF destination must not overwrite the PS byte, or the identifier
        // would not come back unchanged.
        EXPECT_EQ(j1939::encode_id(g), c.id);
    }
}

TEST(J1939Framing, BroadcastsAreSegmentedAndReassembled) {
    // One reassembler takes all sizes in turn, so state left over from one message would spoil the
    // next. 64 bytes is the largest it accepts.
    j1939::Reassembler r(64);
    for (size_t size : {8u, 9u, 10u, 63u, 64u}) {
        j1939::Group g{6, 0xFECA, 0xFF, 0x00, counting(size)};
        auto frames = j1939::frames_for(1, g);
        // Up to 8 bytes fit one frame; beyond that come an announcement and packets of 7 data
        // bytes: 9 bytes give 1 + 2 frames, 64 give 1 + 10.
        ASSERT_EQ(frames.size(), size <= 8 ? 1u : 1u + (size + 6) / 7) << size;
        j1939::Group out;
        int groups = 0;
        for (const CanFrame& f : frames) {
            EXPECT_EQ(f.channel, 1);
            EXPECT_EQ(f.data.size(), size <= 8 ? size : 8u);
            if (r.feed(f, &out) == j1939::Reassembler::Result::group)
                ++groups;
        }
        ASSERT_EQ(groups, 1) << size;
        EXPECT_EQ(out.pgn, 0xFECAu);
        EXPECT_EQ(out.source, 0x00);
        // The last packet is padded to 8 bytes, so equal data also proves that the padding was cut
        // off.
        EXPECT_EQ(out.data, g.data) << size;
    }
}

TEST(J1939Framing, BroadcastsThatCannotBeDeliveredAreDropped) {
    j1939::Reassembler r(64);
    j1939::Group out;
    auto feed_all = [&](const std::vector<CanFrame>& frames) {
        int groups = 0, oversize = 0;
        for (const CanFrame& f : frames) {
            auto res = r.feed(f, &out);
            groups += res == j1939::Reassembler::Result::group;
            oversize += res == j1939::Reassembler::Result::oversize;
        }
        return std::make_pair(groups, oversize);
    };
    auto big = j1939::frames_for(0, {6, 0xFECA, 0xFF, 0x00, counting(65)});
    EXPECT_EQ(feed_all(big), std::make_pair(0, 1));

    auto skipped = j1939::frames_for(0, {6, 0xFECA, 0xFF, 0x00, counting(20)});
    skipped.erase(skipped.begin() + 2);  // packet 2 lost
    // Packet 3 then follows packet 1, and the broken message ends without a group and without
    // counting as oversize.
    EXPECT_EQ(feed_all(skipped), std::make_pair(0, 0));

    // A new announcement from the same source replaces an unfinished one.
    auto first = j1939::frames_for(0, {6, 0xFECA, 0xFF, 0x05, counting(20)});
    auto second = j1939::frames_for(0, {6, 0xFEE5, 0xFF, 0x05, counting(10)});
    // Keeps the announcement and packet 1 of three.
    first.resize(2);
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(feed_all(first), std::make_pair(1, 0));
    EXPECT_EQ(out.pgn, 0xFEE5u);
}

TEST(J1939Framing, ControllerForwardsReassembledGroupsAndCountsOversize) {
    telksim::Controller sim;
    sim.set_mode_bytes(0x03, 0x01, 0x00);
    ASSERT_EQ(sim.start(), 0);
    HostLine host(sim.path());
    // The controller passes on no bus traffic before the start message, so this must precede the
    // frames.
    ASSERT_TRUE(host.connect(sim));
    for (size_t size : {64u, 65u, 10u})
        for (const CanFrame& f : j1939::frames_for(0, {6, 0xFECA, 0xFF, 0x00, counting(size)}))
            sim.bus_frame(f);
    // The 200 ms of quiet after the second payload show that the 65-byte group was not forwarded.
    auto got = host.collect(200, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 8u + 64u);
    EXPECT_EQ(got[1].size(), 8u + 10u);
    EXPECT_EQ(Bytes(got[1].begin(), got[1].begin() + 8), (Bytes{0x06, 0x00, 0x00, 0xFE, 0xCA, 0xFF, 0x00, 0x07}));
    EXPECT_EQ(sim.oversize_j1939(), 1u);
}

}  // namespace
