// SPDX-License-Identifier: MIT
// Request helpers shared by the bus operations.
#include "request.h"

#include <cstring>

namespace telkreq {

// Carries out the request and reply exchanges behind the bus operations and interprets what comes
// back. Status requests pass through fixed_request and shrink to a single result code; list
// requests fill a ListReply, whose layout pointer tells count, held and entry where to look. Both
// paths end in the commander's transactions, and its error codes are handed back unchanged. None
// of these helpers tests initialized, so callers do that first.
uint32_t get_be(const unsigned char* p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

int fixed_request(TELKSerialPortCommander& c, unsigned char* request, int length,
                  unsigned char* reply, const ReplyMatch& match) {
    // Bytes past a reply's end are never read (its length is checked), but
    // keep them defined.
    std::memset(reply, 0, kReplyCapacity);
    // The null last argument discards the reply length, so match's minimum is the caller's only
    // assurance of how many bytes arrived.
    return c.transactions(request, length, reply, kReplyCapacity, kTimeoutMs, match, nullptr);
}

int channel_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                    unsigned char* reply, unsigned char reply_type, int min_length) {
    unsigned char request[2] = {type, channel};
    return fixed_request(c, request, 2, reply, {reply_type, -1, channel, min_length});
}

int status_request(TELKSerialPortCommander& c, unsigned char* request, int length) {
    unsigned char reply[kReplyCapacity];
    int rc = fixed_request(c, request, length, reply, kStatusAnswer);
    if (rc != TELK_OK)
        return rc;
    // Byte 1 is certain to have arrived because kStatusAnswer demands at least 2 bytes.
    return reply[1] == 0 ? TELK_OK : TELK_ERR_UNEXPECTED_REPLY;
}

int setting_request(TELKSerialPortCommander& c, Change change, int group, uint32_t key,
                    unsigned char* request, int length) {
    int rc = status_request(c, request, length);
    if (rc != TELK_OK)
        return rc;
    SettingsInForce& kept = c.link.settings;
    switch (change) {
    case Change::keep:
        kept.keep(group, key, request, length, kStatusReply);
        break;
    case Change::drop:
        kept.drop(group, key);
        break;
    case Change::clear:
        kept.clear(group);
        break;
    }
    return TELK_OK;
}

int channel_clear_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                          int first_group) {
    if (channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[2] = {type, channel};
    return setting_request(c, Change::clear, first_group + channel, 0, request, 2);
}

uint32_t ListReply::held() const {
    // The count may claim more than the reply carries: only entries that
    // arrived are handed out.
    uint32_t room = length > layout->entries_at
                        ? uint32_t(length - layout->entries_at) / uint32_t(layout->entry_size)
                        : 0;
    uint32_t n = count();
    return n < room ? n : room;
}

int list_request(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                 ListReply* out) {
    unsigned char request[2] = {layout.request_type, channel};
    // Clears only the part this layout uses, so its capacity must not exceed kMaxListCapacity.
    std::memset(out->bytes, 0, layout.capacity);
    // Only the address is kept, so the layout must outlive the reply.
    out->layout = &layout;
    out->length = 0;
    // The minimum length covers the whole 32-bit count, so count() reads received bytes after
    // TELK_OK.
    const ReplyMatch match = {layout.reply_type, -1, layout.per_channel ? channel : -1,
                              layout.count_at + 4};
    return c.transactions(request, layout.per_channel ? 2 : 1, out->bytes, layout.capacity, kTimeoutMs,
                          match, &out->length);
}

int checked_list_request(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                         const void* output, ListReply* out) {
    if (!output)
        return TELK_ERR_INVALID_PARAMETER;
    if (layout.per_channel && channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    return list_request(c, layout, channel, out);
}

int list_count(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
               unsigned int* count) {
    ListReply reply;
    // Passing count as the output pointer gets it null-checked before any traffic.
    int rc = checked_list_request(c, layout, channel, count, &reply);
    if (rc != TELK_OK)
        return rc;
    *count = reply.count();
    return TELK_OK;
}

}  // namespace telkreq
