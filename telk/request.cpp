// Request helpers shared by the bus operations.
#include "request.h"

#include <cstring>

namespace telkreq {

uint32_t get_be(const unsigned char* p, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

int fixed_request(TELKSerialPortCommander& c, unsigned char* request, int length,
                  unsigned char* reply) {
    std::memset(reply, kReplyFill, kReplyCapacity);
    return c.transactions(request, length, reply, kReplyCapacity, kTimeoutMs);
}

int channel_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                    unsigned char* reply) {
    unsigned char request[2] = {type, channel};
    int rc = fixed_request(c, request, 2, reply);
    if (rc != TELK_OK)
        return rc;
    return reply[1] == channel ? TELK_OK : TELK_ERR_UNEXPECTED_REPLY;
}

int status_request(TELKSerialPortCommander& c, unsigned char* request, int length) {
    unsigned char reply[kReplyCapacity];
    int rc = fixed_request(c, request, length, reply);
    if (rc != TELK_OK)
        return rc;
    return reply[1] == 0 ? TELK_OK : TELK_ERR_UNEXPECTED_REPLY;
}

int channel_status_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel) {
    if (channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[2] = {type, channel};
    return status_request(c, request, 2);
}

uint32_t ListReply::held() const {
    // A reply never exceeds the largest payload one frame carries, whatever
    // the buffer reserved for it.
    int size = layout->capacity < wire::kMaxPayload ? layout->capacity : wire::kMaxPayload;
    uint32_t room = uint32_t(size - layout->entries_at) / layout->entry_size;
    uint32_t n = count();
    return n < room ? n : room;
}

int list_request(TELKSerialPortCommander& c, const ListLayout& layout, unsigned char channel,
                 ListReply* out) {
    unsigned char request[2] = {layout.request_type, channel};
    // A count field the reply does not reach reads as zero entries.
    std::memset(out->bytes, 0, layout.capacity);
    out->layout = &layout;
    int rc = c.transactions(request, layout.per_channel ? 2 : 1, out->bytes, layout.capacity, kTimeoutMs);
    if (rc != TELK_OK)
        return rc;
    return out->bytes[0] == layout.reply_type ? TELK_OK : TELK_ERR_UNEXPECTED_REPLY;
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
    int rc = checked_list_request(c, layout, channel, count, &reply);
    if (rc != TELK_OK)
        return rc;
    *count = reply.count();
    return TELK_OK;
}

}  // namespace telkreq
