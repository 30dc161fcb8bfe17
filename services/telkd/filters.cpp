// SPDX-License-Identifier: MIT
#include "filters.h"

#include <algorithm>

#include "telk.h"

namespace telkd {

namespace {

constexpr int kSlots = 14;

bool is_pdu1(uint32_t pgn) { return ((pgn >> 8) & 0xFF) < 240; }
bool valid_pid(uint32_t pid) { return pid <= 510 && pid != 255; }
bool valid_pgn(uint32_t pgn) { return pgn <= 0x3FFFF; }
bool any_value(uint32_t) { return true; }

bool slot_matches(const CanSlot& s, bool extended, uint32_t id) {
    if (s.extended != extended)
        return false;
    if (extended) {
        if (s.mode == 0)
            return ((id ^ s.filter[0]) & s.filter[1] & 0x1FFFFFFF) == 0;
        return id == (s.filter[0] & 0x1FFFFFFF) || id == (s.filter[1] & 0x1FFFFFFF);
    }
    if (s.mode == 0)
        return ((id ^ s.filter[0]) & s.filter[1] & 0x7FF) == 0 || ((id ^ s.filter[2]) & s.filter[3] & 0x7FF) == 0;
    return std::any_of(s.filter.begin(), s.filter.end(), [&](uint32_t w) { return id == (w & 0x7FF); });
}

bool listed(const std::vector<uint32_t>& list, uint32_t v) {
    return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
}

// One kind of filter list: its four requests, where the value sits in the
// add and remove requests, and the list reply's layout.
struct ListKind {
    uint8_t add, remove, clear, read;
    bool per_channel;         // byte 1 names the channel
    int value_size;           // bytes of a value in the requests and the reply
    unsigned capacity;        // most entries one reply carries
    uint8_t reply_type;
    bool (*valid)(uint32_t);  // values the controller takes
};

const ListKind kPgnKind = {0x01, 0x02, 0xE9, 0xE3, true, 3, TELK_J1939_MAX_MASKS, reply::kPgnList, valid_pgn};
const ListKind kObd2Kind = {0x28, 0x29, 0xEA, 0xE5, true, 1, TELK_OBD2_MAX_MASKS, reply::kObd2List, any_value};
const ListKind kMidKind = {0xAC, 0xAD, 0xA3, 0xFE, false, 1, TELK_J1708_MAX_MASKS, reply::kJ1708List, any_value};
const ListKind kPidKind = {0x03, 0x04, 0xEB, 0xE7, false, 2, TELK_J1587_MAX_MASKS, reply::kJ1587List, valid_pid};

// Answers a request of `kind` on `list`: true when the type is one of its.
bool list_request(const ListKind& kind, std::vector<uint32_t>& list, const uint8_t* p, int n, Payload* answer) {
    const int at = kind.per_channel ? 2 : 1;
    const bool valued = p[0] == kind.add || p[0] == kind.remove;
    if (n < (valued ? at + kind.value_size : at))
        return false;  // too short for its layout: the caller's refusal
    uint32_t value = 0;
    for (int i = 0; i < kind.value_size && valued; ++i)
        value = value << 8 | p[at + i];
    if (p[0] == kind.add) {
        if (!kind.valid(value))
            *answer = status_reply(verdict::kBadValue);
        else if (std::find(list.begin(), list.end(), value) != list.end())
            *answer = status_reply(verdict::kOk);
        else if (list.size() >= kind.capacity)
            *answer = status_reply(verdict::kListFull);
        else {
            list.push_back(value);
            *answer = status_reply(verdict::kOk);
        }
    } else if (p[0] == kind.remove) {
        auto it = std::find(list.begin(), list.end(), value);
        *answer = status_reply(it == list.end() ? verdict::kAbsent : verdict::kOk);
        if (it != list.end())
            list.erase(it);
    } else if (p[0] == kind.clear) {
        list.clear();
        *answer = status_reply(verdict::kOk);
    } else if (p[0] == kind.read) {
        Payload r{kind.reply_type};
        if (kind.per_channel)
            r.push_back(p[1]);
        put_be(r, uint32_t(list.size()), 4);
        for (uint32_t v : list)
            put_be(r, v, kind.value_size);
        *answer = r;
    } else {
        return false;
    }
    return true;
}

Payload slot_reply(uint8_t channel, uint8_t index, const CanSlot& s) {
    Payload r{reply::kMask, channel, index, uint8_t(s.extended ? 1 : 0), uint8_t(s.mode ? 1 : 0)};
    if (s.extended) {
        put_be(r, s.filter[0], 4);
        put_be(r, s.filter[1], 4);
    } else {
        for (uint32_t w : s.filter)
            put_be(r, w, 2);
    }
    return r;
}

}  // namespace

bool ClientFilters::request(const uint8_t* p, int n, Payload* answer) {
    if (n < 2)
        return n == 1 && (list_request(kMidKind, mids_, p, n, answer) || list_request(kPidKind, pids_, p, n, answer));
    const uint8_t ch = p[1] & 1;  // the caller has checked per-channel requests
    // The slot requests' layouts: type, channel, index, then the slot.
    static const struct {
        uint8_t type;
        int length;
    } kSlotRequests[] = {{0xA5, 13}, {0xA6, 12}, {0xFC, 3}, {0xA7, 3}, {0xA4, 2}};
    for (const auto& r : kSlotRequests)
        if (r.type == p[0] && n != r.length)
            return false;
    switch (p[0]) {
    case 0xA5:  // 11-bit slot: channel, index, mode, 0x01, four 16-bit words
    case 0xA6: {  // 29-bit slot: channel, index, mode, two 32-bit words
        if (p[2] >= kSlots) {
            *answer = status_reply(verdict::kBadIndex);
            return true;
        }
        CanSlot s;
        s.used = true;
        s.mode = p[3];
        s.extended = p[0] == 0xA6;
        for (int i = 0; i < (s.extended ? 2 : 4); ++i)
            s.filter[i] = s.extended ? be32(p + 4 + 4 * i) : be16(p + 5 + 2 * i);
        slots_[ch][p[2]] = s;
        *answer = status_reply(verdict::kOk);
        return true;
    }
    case 0xFC:  // read a slot: channel, index
        if (p[2] >= kSlots || !slots_[ch][p[2]].used)
            *answer = status_reply(verdict::kBadIndex);
        else
            *answer = slot_reply(p[1], p[2], slots_[ch][p[2]]);
        return true;
    case 0xA7:  // free a slot: channel, index
        if (p[2] >= kSlots) {
            *answer = status_reply(verdict::kBadIndex);
            return true;
        }
        slots_[ch][p[2]] = CanSlot();
        *answer = status_reply(verdict::kOk);
        return true;
    case 0xA4:  // free every slot of the channel
        slots_[ch] = {};
        *answer = status_reply(verdict::kOk);
        return true;
    default:
        break;
    }
    return list_request(kPgnKind, pgns_[ch], p, n, answer) || list_request(kObd2Kind, obd2_[ch], p, n, answer) ||
           list_request(kMidKind, mids_, p, n, answer) || list_request(kPidKind, pids_, p, n, answer);
}

bool ClientFilters::can_passes(uint8_t channel, uint32_t wire_id) const {
    const bool extended = (wire_id >> 31) != 0;
    const uint32_t id = wire_id & 0x7FFFFFFF;
    bool any = false;
    for (const CanSlot& s : slots_[channel]) {
        if (!s.used)
            continue;
        any = true;
        if (slot_matches(s, extended, id))
            return true;
    }
    return !any;
}

bool ClientFilters::passes(const uint8_t* p, int n) const {
    // Messages too short for their fixed fields, or naming no channel of
    // the controller, pass as they came: the library drops them itself.
    const uint8_t ch = n >= 2 && p[1] <= 1 ? p[1] : 2;
    switch (p[0]) {
    case 0x15:  // channel, identifier (4), data
        return n < 6 || ch > 1 || can_passes(ch, be32(p + 2));
    case 0x5E:  // channel, remote flag, identifier (4), data
        return n < 7 || ch > 1 || can_passes(ch, be32(p + 3));
    case 0x06: {  // channel, PGN (3), destination, source, priority, data
        if (n < 8 || ch > 1 || pgns_[ch].empty())
            return true;
        const uint32_t pgn = be24(p + 2);
        return listed(pgns_[ch], pgn) || (is_pdu1(pgn) && listed(pgns_[ch], pgn | p[5]));
    }
    case 0x2B:  // channel, target, source, priority, format, data: by source
        return n < 6 || ch > 1 || listed(obd2_[ch], p[3]);
    case 0x16:  // port, MID, data
        return n < 3 || listed(mids_, p[2]);
    case 0x09:  // port, PID (2), data
        return n < 4 || listed(pids_, be16(p + 2));
    default:
        return true;
    }
}

}  // namespace telkd
