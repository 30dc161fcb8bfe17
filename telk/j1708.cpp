// SPDX-License-Identifier: MIT
// J1708 port operations: J1708 messages and J1587 parameters, the
// controller's two filter lists, and the cradle operations this controller
// does not have.
//
// There is one J1708 port: the filter operations take a channel argument
// like the other buses but never send it.
#include "request.h"

using namespace telkreq;

namespace {

constexpr int kMaxMessage = 20;
constexpr unsigned kMaxPid = 510;
// J1587 uses PID 255 as the escape to the second PID page; it is never a
// parameter of its own.
constexpr unsigned kPageEscape = 255;

// FE -> E2 count (4), one byte per MID; E7 -> E8 count (4), two bytes per
// PID. Neither carries a channel.
constexpr ListLayout kJ1708List = {0xFE, false, 0xE2, 264, 1, 5, 1};
constexpr ListLayout kJ1587List = {0xE7, false, 0xE8, 520, 1, 5, 2};
static_assert(kJ1708List.max_entries() == TELK_J1708_MAX_MASKS, "telk.h publishes the list's maximum");
static_assert(kJ1587List.max_entries() == TELK_J1587_MAX_MASKS, "telk.h publishes the list's maximum");

bool priority_ok(uint8_t priority) {
    return priority >= 1 && priority <= 8;
}
bool length_ok(int32_t length) {
    return length >= 1 && length <= kMaxMessage;
}
bool pid_ok(unsigned int pid) {
    return pid <= kMaxPid && pid != kPageEscape;
}

// add and remove of both lists share their checks and layout.
constexpr unsigned char kAddMid = 0xAC;
constexpr unsigned char kRemoveMid = 0xAD;
constexpr unsigned char kAddPid = 0x03;
constexpr unsigned char kRemovePid = 0x04;

int j1708_value_request(TELKSerialPortCommander& c, unsigned char type, unsigned char value) {
    if (!c.initialized)
        return TELK_ERR_NOT_INITIALIZED;
    unsigned char request[2] = {type, value};
    return setting_request(c, type == kAddMid ? Change::keep : Change::drop, SettingsInForce::kJ1708Mids, value,
                           request, 2);
}

int j1587_pid_request(TELKSerialPortCommander& c, unsigned char type, unsigned int pid) {
    if (!c.initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!pid_ok(pid))
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[3] = {type};
    put_be16(request + 1, pid);
    return setting_request(c, type == kAddPid ? Change::keep : Change::drop, SettingsInForce::kJ1587Pids, pid,
                           request, 3);
}

}  // namespace

// ---- J1708 ----------------------------------------------------------------

int TELKSerialPortCommander::j1708_write(telk_j1708_message_t* m) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!m)
        return TELK_ERR_INVALID_PARAMETER;
    if (!priority_ok(m->priority) || !length_ok(m->length))
        return TELK_ERR_OUT_OF_RANGE;
    // The controller adds the J1708 checksum; the port number travels as given.
    unsigned char request[kRequestCapacity] = {0x08, m->channel, 0x00, m->data[0], m->priority};
    for (int i = 1; i < m->length; ++i)
        request[4 + i] = m->data[i];
    return status_request(*this, request, 4 + m->length);
}

int TELKSerialPortCommander::j1708_add_mask(unsigned char, unsigned char value) {
    return j1708_value_request(*this, kAddMid, value);
}

int TELKSerialPortCommander::j1708_remove_mask(unsigned char, unsigned char value) {
    return j1708_value_request(*this, kRemoveMid, value);
}

int TELKSerialPortCommander::j1708_remove_all_mask(unsigned char) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    unsigned char request[4] = {0xA3, kJ1708ClearConfirmation[0], kJ1708ClearConfirmation[1],
                                kJ1708ClearConfirmation[2]};
    return setting_request(*this, Change::clear, SettingsInForce::kJ1708Mids, 0, request, 4);
}

int TELKSerialPortCommander::j1708_get_mask_number(unsigned char, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_count(*this, kJ1708List, 0, count);
}

int TELKSerialPortCommander::j1708_get_all_mask(unsigned char, unsigned char* values) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_entries(*this, kJ1708List, 0, values);
}

int TELKSerialPortCommander::j1708_get_mask_list(unsigned char, unsigned char* values,
                                                 unsigned int capacity, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_entries_sized(*this, kJ1708List, 0, values, capacity, count);
}

// ---- J1587 ----------------------------------------------------------------

int TELKSerialPortCommander::j1587_write(telk_j1587_message_t* m) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    if (!m)
        return TELK_ERR_INVALID_PARAMETER;
    if (!priority_ok(m->priority) || !pid_ok(m->pid) || !length_ok(m->length))
        return TELK_ERR_OUT_OF_RANGE;
    unsigned char request[kRequestCapacity] = {0x10, m->channel};
    put_be16(request + 2, m->pid);
    request[4] = m->priority;
    for (int i = 0; i < m->length; ++i)
        request[5 + i] = m->data[i];
    return status_request(*this, request, 5 + m->length);
}

int TELKSerialPortCommander::j1587_add_mask(unsigned char, unsigned int pid) {
    return j1587_pid_request(*this, kAddPid, pid);
}

int TELKSerialPortCommander::j1587_remove_mask(unsigned char, unsigned int pid) {
    return j1587_pid_request(*this, kRemovePid, pid);
}

int TELKSerialPortCommander::j1587_remove_all_mask(unsigned char) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    unsigned char request[1] = {0xEB};
    return setting_request(*this, Change::clear, SettingsInForce::kJ1587Pids, 0, request, 1);
}

int TELKSerialPortCommander::j1587_get_mask_number(unsigned char, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_count(*this, kJ1587List, 0, count);
}

int TELKSerialPortCommander::j1587_get_all_mask(unsigned char, unsigned int* pids) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_entries(*this, kJ1587List, 0, pids);
}

int TELKSerialPortCommander::j1587_get_mask_list(unsigned char, unsigned int* pids,
                                                 unsigned int capacity, unsigned int* count) {
    if (!initialized)
        return TELK_ERR_NOT_INITIALIZED;
    return list_entries_sized(*this, kJ1587List, 0, pids, capacity, count);
}

// ---- cradle -----------------------------------------------------------------

// This controller has no cradle: the operations answer at once and touch
// nothing, whatever the argument and the session state.
int TELKSerialPortCommander::cradle_set_detach_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKSerialPortCommander::cradle_set_attach_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKSerialPortCommander::cradle_get_status(char*) { return TELK_ERR_NOT_SUPPORTED; }
