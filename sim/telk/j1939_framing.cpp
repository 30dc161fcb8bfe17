// SPDX-License-Identifier: MIT
// J1939 framing: identifiers, transport segmentation and BAM reassembly.
#include "j1939_framing.h"

namespace telksim {
namespace j1939 {

Group decode_id(uint32_t id) {
    Group g;
    g.priority = static_cast<uint8_t>((id >> 26) & 7);
    uint32_t page = (id >> 24) & 3;
    uint32_t pf = (id >> 16) & 0xFF;
    uint32_t ps = (id >> 8) & 0xFF;
    g.source = static_cast<uint8_t>(id & 0xFF);
    if (pf < 240) {
        g.pgn = (page << 16) | (pf << 8);
        g.destination = static_cast<uint8_t>(ps);
    } else {
        g.pgn = (page << 16) | (pf << 8) | ps;
        g.destination = kGlobal;
    }
    return g;
}

uint32_t encode_id(const Group& g) {
    uint32_t pgn = g.pgn & 0x3FFFF;
    if (is_pdu1(pgn))
        pgn = (pgn & 0x3FF00) | g.destination;
    return (uint32_t(g.priority & 7) << 26) | (pgn << 8) | g.source;
}

namespace {

CanFrame frame_of(uint8_t channel, uint32_t id, Bytes data) {
    CanFrame f;
    f.channel = channel;
    f.id = id;
    f.extended = true;
    f.data = std::move(data);
    return f;
}

}  // namespace

std::vector<CanFrame> frames_for(uint8_t channel, const Group& group) {
    if (group.data.size() <= 8)
        return {frame_of(channel, encode_id(group), group.data)};
    unsigned size = static_cast<unsigned>(group.data.size());
    unsigned packets = (size + 6) / 7;
    std::vector<CanFrame> frames;
    Group cm{7, kPgnTpCm, kGlobal, group.source, {}};
    frames.push_back(frame_of(channel, encode_id(cm),
                              {kTpBam, uint8_t(size), uint8_t(size >> 8), uint8_t(packets), 0xFF,
                               uint8_t(group.pgn), uint8_t(group.pgn >> 8),
                               uint8_t(group.pgn >> 16)}));
    Group dt{7, kPgnTpDt, kGlobal, group.source, {}};
    for (unsigned seq = 1; seq <= packets; ++seq) {
        Bytes d(8, 0xFF);
        d[0] = uint8_t(seq);
        for (unsigned i = 0; i < 7; ++i) {
            unsigned at = (seq - 1) * 7 + i;
            if (at < size)
                d[1 + i] = group.data[at];
        }
        frames.push_back(frame_of(channel, encode_id(dt), std::move(d)));
    }
    return frames;
}

Reassembler::Result Reassembler::feed(const CanFrame& frame, Group* out) {
    if (!frame.extended || frame.remote)
        return Result::none;
    Group g = decode_id(frame.id);
    const Bytes& d = frame.data;
    if (g.pgn == kPgnTpCm) {
        // Only broadcasts are reassembled; connection-mode transfers belong
        // to the two nodes that negotiate them.
        if (d.size() < 8 || d[0] != kTpBam)
            return Result::none;
        unsigned size = d[1] | (d[2] << 8);
        if (size > max_size) {
            sessions.erase(g.source);
            return Result::oversize;
        }
        if (size == 0 || d[3] < (size + 6) / 7) {
            sessions.erase(g.source);
            return Result::none;
        }
        Session& s = sessions[g.source];  // a new BAM replaces an unfinished one
        s.pgn = d[5] | (d[6] << 8) | (uint32_t(d[7] & 3) << 16);
        s.priority = g.priority;
        s.size = size;
        s.next_seq = 1;
        s.data.clear();
        return Result::none;
    }
    if (g.pgn == kPgnTpDt) {
        auto it = sessions.find(g.source);
        if (it == sessions.end() || d.empty())
            return Result::none;
        Session& s = it->second;
        if (d[0] != s.next_seq) {
            sessions.erase(it);
            return Result::none;
        }
        ++s.next_seq;
        for (size_t i = 1; i < d.size() && s.data.size() < s.size; ++i)
            s.data.push_back(d[i]);
        if (s.data.size() < s.size)
            return Result::none;
        out->priority = s.priority;
        out->pgn = s.pgn;
        out->destination = kGlobal;
        out->source = g.source;
        out->data = std::move(s.data);
        sessions.erase(it);
        return Result::group;
    }
    g.data = d;
    *out = std::move(g);
    return Result::group;
}

}  // namespace j1939
}  // namespace telksim
