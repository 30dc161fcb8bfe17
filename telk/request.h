// SPDX-License-Identifier: MIT
// Request helpers shared by the bus operations: big-endian field packing,
// the status-reply request and the list-reply reader.
//
// Every bus request is built in a fixed buffer on the caller's stack and goes
// through TELKSerialPortCommander::transactions or send with the 1000 ms
// time-out; nothing here allocates.
#ifndef TELK_REQUEST_H
#define TELK_REQUEST_H

#include <cstdint>

#include "serial_port_commander.h"

namespace telkreq {

// Every request to the controller waits at most this long for the command
// lock and for its reply.
constexpr unsigned long kTimeoutMs = 1000;
// Reply buffer reserved by requests answered with a status reply or a small
// fixed reply.
constexpr int kReplyCapacity = 64;
// Request buffer of every operation; the longest request (a J1939 group with
// 64 data bytes) has 72 bytes.
constexpr int kRequestCapacity = 72;

// Big-endian packing, as every multi-byte value travels on the wire.
inline void put_be16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void put_be24(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 16);
    put_be16(p + 1, v);
}
inline void put_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    put_be24(p + 1, v);
}
inline uint32_t get_be16(const unsigned char* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}
inline uint32_t get_be24(const unsigned char* p) {
    return (uint32_t(p[0]) << 16) | get_be16(p + 1);
}
inline uint32_t get_be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | get_be24(p + 1);
}
// Big-endian number of `size` bytes (1 to 4).
uint32_t get_be(const unsigned char* p, int size);

// The controller's answer to every request that is not a list read or a
// fixed reply: the status reply, whose byte 1 is its verdict.
constexpr unsigned char kStatusReply = 0x00;
const ReplyMatch kStatusAnswer = {kStatusReply, -1, -1, 2};

// Confirmation code the controller requires before it clears the J1708
// filter list (request 0xA3), so that a stray 0xA3 byte sequence cannot
// empty it. The value is fixed by the controller's firmware.
constexpr unsigned char kJ1708ClearConfirmation[3] = {0x43, 0x4C, 0x52};

// Runs a request whose answer is a fixed reply of at most kReplyCapacity
// bytes, as `match` describes it; reply must hold kReplyCapacity bytes.
// Returns the link's code.
int fixed_request(TELKSerialPortCommander& c, unsigned char* request, int length,
                  unsigned char* reply, const ReplyMatch& match);

// Runs the two-byte request {type, channel} whose fixed reply of type
// `reply_type` and at least `min_length` bytes names the channel in byte 1
// (a reply for the other channel is skipped): TELK_OK with reply filled, or
// the link's code.
int channel_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                    unsigned char* reply, unsigned char reply_type, int min_length);

// Runs a request answered by a status reply: byte 1 is the controller's
// verdict, 0 accepted (TELK_OK), anything else TELK_ERR_UNEXPECTED_REPLY.
// Replies of other types are skipped.
int status_request(TELKSerialPortCommander& c, unsigned char* request, int length);

// A status request that changes what the controller holds: once it is
// accepted, the link keeps the change (SettingsInForce), so that it is put
// in force again after the controller lost it.
enum class Change { keep, drop, clear };
int setting_request(TELKSerialPortCommander& c, Change change, int group, uint32_t key,
                    unsigned char* request, int length);

// The two-byte request {type, channel} that clears a per-channel group
// (first_group + channel), after the channel check (above 1:
// TELK_ERR_OUT_OF_RANGE): the per-channel clear and reset requests.
int channel_clear_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                          int first_group);

// Shape of a list reply: which request asks for it, its type byte, where the
// 32-bit count and the entries sit, and how big the reply may get.
struct ListLayout {
    unsigned char request_type;
    // Per-channel lists send the channel after the type byte and accept
    // channels 0 and 1; the J1708 port's lists send the type byte alone.
    bool per_channel;
    unsigned char reply_type;
    int capacity;        // reply buffer reserved for the answer
    int count_at;        // reply position of the big-endian count
    int entries_at;      // reply position of the first entry
    int entry_size;      // bytes per entry, big-endian

    // Most entries one reply can hold: what fits behind the count in the
    // reserved capacity and in one frame. telk.h publishes these numbers.
    constexpr uint32_t max_entries() const {
        return uint32_t((capacity < wire::kMaxPayload ? capacity : wire::kMaxPayload) - entries_at) /
               uint32_t(entry_size);
    }
};

// Largest list reply any layout reserves (the J1939 list).
constexpr int kMaxListCapacity = 768;

// A list reply in the caller's stack buffer, checked for its type.
struct ListReply {
    unsigned char bytes[kMaxListCapacity];
    int length;  // bytes of the reply received (at most the layout's capacity)
    const ListLayout* layout;

    uint32_t count() const { return get_be32(bytes + layout->count_at); }
    // Entries the reply holds: never more than the count says, nor more
    // than the reply carries behind the count.
    uint32_t held() const;
    uint32_t entry(uint32_t i) const {
        return get_be(bytes + layout->entries_at + i * layout->entry_size, layout->entry_size);
    }
};

// Sends the layout's request (with `channel` for a per-channel list) and
// waits for a reply of the layout's type (naming the channel, for a
// per-channel list): TELK_OK with *out filled, the link's code, or
// TELK_ERR_UNEXPECTED_REPLY for a reply too short to hold its count.
int list_request(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                 ListReply* out);

// The list operations with their argument checks, written once:
// output null -> TELK_ERR_INVALID_PARAMETER, then (for per-channel lists)
// channel above 1 -> TELK_ERR_OUT_OF_RANGE, then the request. Outputs are
// written only on TELK_OK; entries only as far as the reply holds them.
int list_count(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
               unsigned int* count);

// The argument checks of both list operations, then list_request.
int checked_list_request(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                         const void* output, ListReply* out);

// Copies the entries the reply holds, at most `capacity` of them, and
// reports in *count (when not null) how many the reply held.
template <typename V>
int list_copy(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
              const void* output, V* values, uint32_t capacity, unsigned int* count) {
    ListReply reply;
    int rc = checked_list_request(c, layout, channel, output, &reply);
    if (rc != TELK_OK)
        return rc;
    const uint32_t held = reply.held();
    for (uint32_t i = 0; i < held && i < capacity; ++i)
        values[i] = static_cast<V>(reply.entry(i));
    if (count)
        *count = held;
    return TELK_OK;
}

// *_get_all_mask: the caller's array has room for the list's maximum.
template <typename V>
int list_entries(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                 V* values) {
    return list_copy(c, layout, channel, values, values, layout.max_entries(), nullptr);
}

// *_get_mask_list: the caller names its array's capacity and learns how
// many entries the list had. count is required; values may be null only
// with a capacity of 0 (a count without the entries).
template <typename V>
int list_entries_sized(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                       V* values, unsigned int capacity, unsigned int* count) {
    if (!values && capacity > 0)
        return TELK_ERR_INVALID_PARAMETER;
    return list_copy(c, layout, channel, count, values, capacity, count);
}

}  // namespace telkreq

#endif
