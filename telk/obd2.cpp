// SPDX-License-Identifier: MIT
// OBD-II operations: sending diagnostic messages and the per-channel list of
// accepted filter values.
#include "request.h"

using namespace telkreq;

namespace {

// Builds OBD-II requests and maintains each channel's filter list on the controller. Every
// operation tests initialized first, because the shared request helpers it calls do not. Message
// writes and filter changes then end in status_request, which reduces the controller's answer to
// one code, while the three list reads describe their reply through kFilterList and leave channel
// and pointer checks to the list helpers.
constexpr int kMaxData = 64;
constexpr unsigned char kPhysical = 0xDA;
constexpr unsigned char kFunctional = 0xDB;

// E5 channel -> E6 channel, count (4), one byte per value.
constexpr ListLayout kFilterList = {0xE5, true, 0xE6, 264, 2, 6, 1};
static_assert(kFilterList.max_entries() == TELK_OBD2_MAX_MASKS, "telk.h publishes the list's maximum");

// add (0x28) and remove (0x29) share their checks and layout.
constexpr unsigned char kAddValue = 0x28;
constexpr unsigned char kRemoveValue = 0x29;
int filter_request(TELKSerialPortCommander& c, unsigned char type, unsigned char channel,
                   unsigned int value) {
    if (!c.initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (channel > 1 || value > 0xFF)
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[3] = {type, channel, static_cast<unsigned char>(value)};
    return setting_request(c, type == kAddValue ? Change::keep : Change::drop,
                           SettingsInForce::kObd2Values + channel, value, request, 3);
}

}  // namespace

int TELKSerialPortCommander::obd2_write(telk_obd2_message_t* m) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!m)
        return TELK_ERR_INVALID_PARAMETER;
    // The length bound protects the stack buffer: 64 data bytes behind the 6-byte header end at
    // index 69, inside the 72 reserved.
    if (m->channel > 1 || (m->format != kPhysical && m->format != kFunctional) ||
        m->priority > 7 || m->length < 1 || m->length > kMaxData)
        return TELK_ERR_OUT_OF_RANGE;
    // Wire order follows the identifier (priority before format), not the
    // record's field order.
    unsigned char request[kRequestCapacity] = {0x2A, m->channel, m->target, m->source,
                                               m->priority, m->format};
    for (int i = 0; i < m->length; ++i)
        request[6 + i] = m->data[i];
    return status_request(*this, request, 6 + m->length);
}

int TELKSerialPortCommander::obd2_add_mask(unsigned char channel, unsigned int value) {
    return filter_request(*this, kAddValue, channel, value);
}

int TELKSerialPortCommander::obd2_remove_mask(unsigned char channel, unsigned int value) {
    return filter_request(*this, kRemoveValue, channel, value);
}

int TELKSerialPortCommander::obd2_remove_all_mask(unsigned char channel) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return channel_clear_request(*this, 0xEA, channel, SettingsInForce::kObd2Values);
}

int TELKSerialPortCommander::obd2_get_mask_number(unsigned char channel, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_count(*this, kFilterList, channel, count);
}

int TELKSerialPortCommander::obd2_get_all_mask(unsigned char channel, unsigned int* values) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    // No capacity is passed, so the array needs room for TELK_OBD2_MAX_MASKS values whatever the
    // current count.
    return list_entries(*this, kFilterList, channel, values);
}

int TELKSerialPortCommander::obd2_get_mask_list(unsigned char channel, unsigned int* values,
                                                unsigned int capacity, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    // With 10 entries in the reply and a capacity of 4, four values are copied and *count is still
    // 10, which tells the caller to retry with a larger array.
    return list_entries_sized(*this, kFilterList, channel, values, capacity, count);
}
