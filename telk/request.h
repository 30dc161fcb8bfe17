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

// The link does not report how long a reply was, so reply buffers are
// pre-filled before each request. This byte never reads as the controller's
// "accepted" verdict (0) or as a valid channel, so a reply cut short cannot
// pass for a confirmation.
constexpr unsigned char kReplyFill = 0xFF;

// Runs a request whose answer is a fixed reply of at most kReplyCapacity
// bytes; reply must hold kReplyCapacity bytes. Returns the link's code.
int fixed_request(TELKSerialPortCommander& c, unsigned char* request, int length,
                  unsigned char* reply);

// Runs the two-byte request {type, channel} whose fixed reply names the
// channel in byte 1: TELK_OK with reply filled, the link's code, or
// TELK_ERR_UNEXPECTED_REPLY when the reply names another channel.
int channel_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                    unsigned char* reply);

// Runs a request answered by a status reply: byte 1 is the controller's
// verdict, 0 accepted (TELK_OK), anything else TELK_ERR_UNEXPECTED_REPLY.
// The reply's type byte is not examined.
int status_request(TELKSerialPortCommander& c, unsigned char* request, int length);

// The two-byte request {type, channel} answered by a status reply, after
// the channel check (above 1: TELK_ERR_OUT_OF_RANGE): the per-channel
// clear and reset requests.
int channel_status_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel);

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
};

// Largest list reply any layout reserves (the J1939 list).
constexpr int kMaxListCapacity = 768;

// A list reply in the caller's stack buffer, checked for its type.
struct ListReply {
    unsigned char bytes[kMaxListCapacity];
    const ListLayout* layout;

    uint32_t count() const { return get_be32(bytes + layout->count_at); }
    // Entries the reply can hold: never more than the count says, nor more
    // than fit behind the count in the reserved capacity and in one frame.
    uint32_t held() const;
    uint32_t entry(uint32_t i) const {
        return get_be(bytes + layout->entries_at + i * layout->entry_size, layout->entry_size);
    }
};

// Sends the layout's request (with `channel` for a per-channel list) and checks
// the reply type: TELK_OK with *out filled, the link's code, or
// TELK_ERR_UNEXPECTED_REPLY for a reply of another type.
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

template <typename V>
int list_entries(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                 V* values) {
    ListReply reply;
    int rc = checked_list_request(c, layout, channel, values, &reply);
    if (rc != TELK_OK)
        return rc;
    for (uint32_t i = 0, n = reply.held(); i < n; ++i)
        values[i] = static_cast<V>(reply.entry(i));
    return TELK_OK;
}

}  // namespace telkreq

#endif
