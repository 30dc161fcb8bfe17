// SPDX-License-Identifier: MIT
// The records a bus-message payload must become, built from the public
// contract: fixed fields big-endian after the type byte, the rest as data;
// a payload too short for its fixed part, or with more data than the record
// holds, is dropped; data bytes beyond `length` are zero. Also a model of a
// receive queue (N - 1 unread records, newest dropped when full).
#ifndef FUZZ_REFERENCE_RECORDS_H
#define FUZZ_REFERENCE_RECORDS_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "telk.h"

namespace reference {

using Payload = std::vector<uint8_t>;

inline uint32_t be(const Payload& p, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[at + i];
    return v;
}

// Fills the data of a record from p[from..]; false when p is shorter than
// the fixed part or the data do not fit.
template <typename Record>
bool take_data(const Payload& p, size_t from, Record& r, int& length) {
    if (p.size() < from || p.size() - from > sizeof r.data)
        return false;
    length = static_cast<int>(p.size() - from);
    memcpy(r.data, p.data() + from, p.size() - from);
    return true;
}

inline bool can(const Payload& p, telk_can_message_t& r) {
    memset(&r, 0, sizeof r);
    size_t id_at = p[0] == 0x5E ? 3 : 2;
    int length = 0;
    if (!take_data(p, id_at + 4, r, length))
        return false;
    r.channel = p[1];
    r.remote = p[0] == 0x5E && p[2] != 0;
    uint32_t id = be(p, id_at, 4);
    r.extended = id >> 31;
    r.id = id & 0x7FFFFFFF;
    r.length = static_cast<int8_t>(length);
    return true;
}

inline bool j1939(const Payload& p, telk_j1939_message_t& r) {
    memset(&r, 0, sizeof r);
    if (!take_data(p, 8, r, r.length))
        return false;
    r.channel = p[1];
    r.pgn = be(p, 2, 3);
    r.destination = p[5];
    r.source = p[6];
    r.priority = p[7];
    return true;
}

inline bool obd2(const Payload& p, telk_obd2_message_t& r) {
    memset(&r, 0, sizeof r);
    if (!take_data(p, 6, r, r.length))
        return false;
    r.channel = p[1];
    r.target = p[2];
    r.source = p[3];
    r.priority = p[4];
    r.format = p[5];
    return true;
}

inline bool j1708(const Payload& p, telk_j1708_message_t& r) {
    memset(&r, 0, sizeof r);
    if (!take_data(p, 2, r, r.length))
        return false;
    r.channel = p[1];
    return true;
}

inline bool j1587(const Payload& p, telk_j1587_message_t& r) {
    memset(&r, 0, sizeof r);
    if (!take_data(p, 4, r, r.length))
        return false;
    r.channel = p[1];
    r.pid = be(p, 2, 2);
    return true;
}

// Field-by-field equality (padding bytes are not part of a record's value).
inline bool same(const telk_can_message_t& a, const telk_can_message_t& b) {
    return a.channel == b.channel && a.length == b.length && a.remote == b.remote &&
           a.extended == b.extended && a.id == b.id && !memcmp(a.data, b.data, sizeof a.data);
}
inline bool same(const telk_j1939_message_t& a, const telk_j1939_message_t& b) {
    return a.channel == b.channel && a.pgn == b.pgn && a.destination == b.destination &&
           a.source == b.source && a.priority == b.priority && a.length == b.length &&
           !memcmp(a.data, b.data, sizeof a.data);
}
inline bool same(const telk_obd2_message_t& a, const telk_obd2_message_t& b) {
    return a.channel == b.channel && a.format == b.format && a.target == b.target &&
           a.source == b.source && a.priority == b.priority && a.length == b.length &&
           !memcmp(a.data, b.data, sizeof a.data);
}
inline bool same(const telk_j1708_message_t& a, const telk_j1708_message_t& b) {
    return a.channel == b.channel && a.priority == b.priority && a.length == b.length &&
           !memcmp(a.data, b.data, sizeof a.data);
}
inline bool same(const telk_j1587_message_t& a, const telk_j1587_message_t& b) {
    return a.channel == b.channel && a.priority == b.priority && a.pid == b.pid &&
           a.length == b.length && !memcmp(a.data, b.data, sizeof a.data);
}

// A receive queue as the application sees it.
template <typename Record, unsigned N>
struct Queue {
    std::deque<Record> records;
    void write(const Record& r) {
        if (records.size() < N - 1)
            records.push_back(r);
    }
};

}  // namespace reference

#endif
