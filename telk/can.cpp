// SPDX-License-Identifier: MIT
// CAN operations: frames, bit rate and bus mode, bus error state and the
// acceptance-filter slots of each channel. (Reading received frames and
// installing the event live with the other queues in receive.cpp.)
#include "request.h"

using namespace telkreq;

namespace {

constexpr unsigned kFilterSlots = 14;
constexpr uint32_t kMaxId11 = 0x7FF;
constexpr uint32_t kMaxId29 = 0x1FFFFFFF;
constexpr uint32_t kExtendedMarker = 0x80000000u;

// Fixed replies: type, channel, then the answer.
constexpr unsigned char kSpeedReply = 0x55;     // speed code, bus mode
constexpr int kSpeedReplyLength = 4;
constexpr unsigned char kBusErrorReply = 0x5C;  // four status bytes
constexpr int kBusErrorReplyLength = 6;
constexpr unsigned char kMaskReply = 0xFD;      // index, extended, mode, 8 filter bytes
constexpr int kMaskReplyLength = 13;

// How each telk_can_speed value reaches the controller: a one-byte speed
// code (request 0x50) or a five-byte bit-timing block (request 0x54).
struct SpeedSetting {
    bool timing_block;
    unsigned char bytes[5];  // speed code in bytes[0], or the block
};

const SpeedSetting kSpeeds[] = {
    {false, {5}},
    {false, {3}},  // TELK_CAN_SPEED_250K
    {false, {2}},  // TELK_CAN_SPEED_500K
    {false, {0}},
    {false, {4}},
    {true, {0x00, 0x0B, 0x01, 0x00, 0x18}},
    {false, {1}},
    {true, {0x00, 0x0C, 0x01, 0x00, 0x1B}},
    {false, {6}},
    {false, {7}},
    {false, {8}},
    {false, {9}},
};
constexpr int kSpeedCount = sizeof kSpeeds / sizeof kSpeeds[0];

// Inverse of the table for read-back; the timing blocks are never reported
// and a code no value uses gives TELK_CAN_SPEED_UNKNOWN.
telk_can_speed speed_from_code(unsigned char code) {
    for (int s = 0; s < kSpeedCount; ++s)
        if (!kSpeeds[s].timing_block && kSpeeds[s].bytes[0] == code)
            return static_cast<telk_can_speed>(s);
    return TELK_CAN_SPEED_UNKNOWN;
}

}  // namespace

int TELKSerialPortCommander::can_write(telk_can_message_t* m) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!m)
        return TELK_ERR_INVALID_PARAMETER;
    // length is a signed byte: a value read as negative is out of range too.
    if (m->channel > 1 || m->length < 0 || m->length > 8)
        return TELK_ERR_OUT_OF_RANGE;
    uint32_t wire_id = m->id;
    if (m->extended) {
        if (m->id > kMaxId29)
            return TELK_ERR_OUT_OF_RANGE;
        wire_id |= kExtendedMarker;
    } else if (m->id > kMaxId11) {
        return TELK_ERR_OUT_OF_RANGE;
    }
    unsigned char request[kRequestCapacity];
    int n;
    if (m->remote == 1) {
        request[0] = 0x5F;
        request[1] = m->channel;
        request[2] = 0x01;
        put_be32(request + 3, wire_id);
        n = 7;
    } else {
        request[0] = 0x14;
        request[1] = m->channel;
        put_be32(request + 2, wire_id);
        for (int i = 0; i < m->length; ++i)
            request[6 + i] = m->data[i];
        n = 6 + m->length;
    }
    return send(request, n, kTimeoutMs);
}

int TELKSerialPortCommander::can_set_speed(unsigned char channel, telk_can_speed speed,
                                           telk_can_bus_mode mode) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    const int s = static_cast<int>(speed);
    const int bus_mode = static_cast<int>(mode);
    // Bus mode 2 is carried to the controller although no public call uses it.
    if (channel > 1 || s < 0 || s >= kSpeedCount || bus_mode < 0 || bus_mode > 2)
        return TELK_ERR_OUT_OF_RANGE;
    const SpeedSetting& setting = kSpeeds[s];
    unsigned char request[8];
    request[1] = channel;
    int n;
    if (setting.timing_block) {
        request[0] = 0x54;
        for (int i = 0; i < 5; ++i)
            request[2 + i] = setting.bytes[i];
        n = 8;
    } else {
        request[0] = 0x50;
        request[2] = setting.bytes[0];
        n = 4;
    }
    request[n - 1] = static_cast<unsigned char>(bus_mode);
    int rc = send(request, n, kTimeoutMs);
    // The request has no answer: queued is as far as this side can know.
    if (rc == TELK_OK)
        link.settings.keep(SettingsInForce::kBitRate + channel, 0, request, n, -1);
    return rc;
}

int TELKSerialPortCommander::can_get_speed(unsigned char channel, telk_can_speed* speed,
                                           telk_can_bus_mode* mode) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    if (!speed || !mode)
        return TELK_ERR_INVALID_PARAMETER;
    unsigned char reply[kReplyCapacity];
    int rc = channel_request(*this, 0x56, channel, reply, kSpeedReply, kSpeedReplyLength);
    if (rc != TELK_OK)
        return rc;
    *speed = speed_from_code(reply[2]);
    *mode = static_cast<telk_can_bus_mode>(reply[3]);
    return TELK_OK;
}

int TELKSerialPortCommander::can_get_bus_error_status(unsigned char channel,
                                                      telk_can_error_status* status) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    if (!status)
        return TELK_ERR_INVALID_PARAMETER;
    unsigned char reply[kReplyCapacity];
    int rc = channel_request(*this, 0x5B, channel, reply, kBusErrorReply, kBusErrorReplyLength);
    if (rc != TELK_OK)
        return rc;
    for (int i = 0; i < 4; ++i)
        status->status[i] = reply[2 + i];
    return TELK_OK;
}

int TELKSerialPortCommander::can_set_mask(unsigned char channel, telk_can_mask_t* mask) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!mask)
        return TELK_ERR_INVALID_PARAMETER;
    if (channel > 1 || mask->index >= kFilterSlots)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[13] = {0, channel, mask->index, mask->mode};
    int n;
    if (mask->extended == 1) {
        // 29-bit slot: identifier and second word, 32 bits each; only the
        // identifier is range-checked.
        if (mask->filter[0] > kMaxId29)
            return TELK_ERR_OUT_OF_RANGE;
        request[0] = 0xA6;
        put_be32(request + 4, mask->filter[0]);
        put_be32(request + 8, mask->filter[1]);
        n = 12;
    } else {
        // 11-bit slot: four words of which the low 16 bits travel.
        if (mask->filter[0] > kMaxId11)
            return TELK_ERR_OUT_OF_RANGE;
        request[0] = 0xA5;
        request[4] = 0x01;
        for (int i = 0; i < 4; ++i)
            put_be16(request + 5 + 2 * i, mask->filter[i]);
        n = 13;
    }
    return setting_request(*this, Change::keep, SettingsInForce::kCanSlots + channel, mask->index, request, n);
}

int TELKSerialPortCommander::can_get_mask(unsigned char channel, telk_can_mask_t* mask) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!mask)
        return TELK_ERR_INVALID_PARAMETER;
    if (channel > 1)
        return TELK_ERR_OUT_OF_RANGE;
    // The index is not checked: whatever it holds is asked for.
    unsigned char request[3] = {0xFC, channel, mask->index};
    // The controller answers a slot it cannot report with its status reply.
    unsigned char reply[kReplyCapacity];
    int rc = fixed_request(*this, request, 3, reply, {kMaskReply, kStatusReply, channel, kMaskReplyLength});
    if (rc != TELK_OK)
        return rc;
    if (reply[0] == kStatusReply)
        return TELK_ERR_UNEXPECTED_REPLY;
    mask->valid = 1;
    mask->index = reply[2];
    mask->extended = reply[3] ? 1 : 0;
    mask->mode = reply[4] ? 1 : 0;
    if (mask->extended) {
        mask->filter[0] = get_be32(reply + 5);
        mask->filter[1] = get_be32(reply + 9);
    } else {
        // The controller reports the 11-bit words in the order f0, f2, f1,
        // f3: the middle two come back swapped against the set request.
        static const int kWordOrder[4] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i)
            mask->filter[kWordOrder[i]] = get_be16(reply + 5 + 2 * i);
    }
    return TELK_OK;
}

int TELKSerialPortCommander::can_remove_mask(unsigned char channel, unsigned char index) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (channel > 1 || index >= kFilterSlots)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[3] = {0xA7, channel, index};
    return setting_request(*this, Change::drop, SettingsInForce::kCanSlots + channel, index, request, 3);
}

int TELKSerialPortCommander::can_reset_mask(unsigned char channel) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return channel_clear_request(*this, 0xA4, channel, SettingsInForce::kCanSlots);
}
