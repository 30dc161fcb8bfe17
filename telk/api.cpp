// SPDX-License-Identifier: MIT
// The telk_* interface: one process-wide session, gated by the API mode.
#include <cstdio>
#include <new>

#include "serial_port_commander.h"
#include "telk.h"
#include "telematics_kit_version.h"

// Puts a flat C interface in front of one commander object shared by the whole process. telk_init
// creates the object and opens the mode, telk_deinit closes both, and nearly every call between
// them passes gate() and then goes through forward() to a member of the commander, whose result is
// returned unchanged. The pointer and the mode describe the same session and have to change
// together. No lock is taken here, so telk_init and telk_deinit must not overlap any other call
// that uses the session.
TELKCommander* telk = nullptr;
// Starts at -1, the value telk_init requires. It has external linkage, so gate() also copes with a
// value that does not match the pointer.
int telk_api_mode = -1;

namespace {

constexpr int kNoSession = -1;
constexpr int kSessionOpen = 0;
// Nothing here sets this mode; it is only recognised, and calls made under it get
// TELK_ERR_API_MODE.
constexpr int kReservedMode = 1;

// The check in front of every call except telk_get_version. A session
// pointer that is missing although the mode says open (the mode was written
// from outside) counts as no session rather than a crash.
int gate() {
    // The mode decides before the pointer does, so the reserved mode is reported as such even when
    // no session exists. Any value other than -1 and 1 goes on to the pointer check.
    if (telk_api_mode == kNoSession)
        return TELK_ERR_NOT_INITIALIZED;
    if (telk_api_mode == kReservedMode)
        return TELK_ERR_API_MODE;
    if (!telk)
        return TELK_ERR_NOT_INITIALIZED;
    return TELK_OK;
}

// What a call answers when memory runs out: nothing is thrown across the C
// interface.
constexpr int kOutOfMemory = TELK_ERR_BUSY;

// Checks the API mode and forwards to the session's commander.
template <typename... Params, typename... Args>
int forward(int (TELKCommander::*op)(Params...), Args... args) {
    // Params and Args are deduced separately, so an argument may differ in type from the member's
    // parameter and convert in the call. The literal channel 0 of the J1708 and J1587 wrappers
    // depends on this. With a single pack, deduction would fail wherever the two types differ.
    int rc = gate();
    if (rc != TELK_OK)
        return rc;
    // Every exception ends here, not just std::bad_alloc, and the caller sees TELK_ERR_BUSY.
    try {
        return (telk->*op)(args...);
    } catch (...) {
        return kOutOfMemory;
    }
}

// Checks the API mode, then answers `result` without calling the commander.
int refuse(int result) {
    // A missing session or the reserved mode takes precedence over `result`, so callers meet the
    // same errors as with forwarded calls.
    int rc = gate();
    return rc != TELK_OK ? rc : result;
}

// Puts both globals back to their starting values, which is what allows a later telk_init. The
// object is deleted through a TELKCommander pointer although it was created as a
// TELKSerialPortCommander, so the base class needs a virtual destructor.
void close_session() {
    delete telk;
    telk = nullptr;
    telk_api_mode = kNoSession;
}

}  // namespace

extern "C" {

int telk_init(char* path) {
    // Only -1 lets a session be created, so an existing object is not overwritten. An open session
    // answers TELK_ERR_ALREADY_INITIALIZED; any other value, 1 included, answers
    // TELK_ERR_API_MODE.
    if (telk_api_mode != kNoSession)
        return telk_api_mode == kSessionOpen ? TELK_ERR_ALREADY_INITIALIZED : TELK_ERR_API_MODE;
    try {
        telk = new TELKSerialPortCommander();
    } catch (...) {
        // Out of memory or out of synchronisation objects: no session.
        telk = nullptr;
        return kOutOfMemory;
    }
    // The mode opens before init() runs, so gate() already lets calls through while the link is
    // being set up. Should init() fail, close_session() takes it back to -1.
    telk_api_mode = kSessionOpen;
    int rc;
    try {
        // `path` is handed on unchecked; judging it is up to init().
        rc = telk->init(path);
    } catch (...) {
        rc = kOutOfMemory;
    }
    // A failed init() leaves no half-open session behind, so telk_init can simply be called again.
    if (rc != TELK_OK)
        close_session();  // the destructor stops the link if init started it
    return rc;
}

int telk_deinit(void) {
    int rc = gate();
    if (rc != TELK_OK)
        return rc;
    // The result is kept for the caller, but the session closes whatever it is. A second
    // telk_deinit therefore gets TELK_ERR_NOT_INITIALIZED.
    rc = telk->deinit();
    close_session();
    return rc;
}

// Needs no session, so it can be called before telk_init.
int telk_get_version(char* version) {
    if (!version)
        return TELK_ERR_INVALID_PARAMETER;
    // The caller's buffer must have room for 24 bytes: up to 23 characters and the terminating
    // zero. A longer version would be cut, not overrun the buffer.
    std::snprintf(version, 24, "%d.%d.%d.%d", TELEMATICS_KIT_VERSION_MAJOR, TELEMATICS_KIT_VERSION_MINOR,
                  TELEMATICS_KIT_VERSION_PATCH, TELEMATICS_KIT_VERSION_BUILD);
    return TELK_OK;
}

// session
int telk_firmware_get_version(char* version) { return forward(&TELKCommander::firwmare_get_version, version); }
int telk_firmware_reset(void) { return forward(&TELKCommander::firmware_reset); }
int telk_firmware_save_default(void) { return forward(&TELKCommander::firmware_save_default); }
int telk_firmware_load_default(void) { return forward(&TELKCommander::firmware_load_default); }
int telk_reset_stat(void) { return forward(&TELKCommander::reset_stat); }

int telk_set_mode(telk_mode can0, telk_mode can1, telk_mode j1708) {
    // The commander takes four modes while this interface offers three, so the fourth is always
    // TELK_MODE_J1708.
    return forward(&TELKCommander::set_mode, can0, can1, j1708, TELK_MODE_J1708);
}

int telk_get_mode(telk_mode* can0, telk_mode* can1, telk_mode* j1708) {
    // A real variable is needed because get_mode takes a pointer for each of its four values.
    telk_mode fourth = TELK_MODE_J1708;  // the commander's fourth value is not passed on
    return forward(&TELKCommander::get_mode, can0, can1, j1708, &fourth);
}

// CAN
int telk_can_set_speed(unsigned char channel, telk_can_speed speed) {
    return forward(&TELKCommander::can_set_speed, channel, speed, TELK_CAN_BUS_MODE_NORMAL);
}
int telk_can_set_speed_listen_mode(unsigned char channel, telk_can_speed speed) {
    // Differs from telk_can_set_speed only in the bus mode passed on; telk_can_get_speed hands
    // back speed and bus mode together.
    return forward(&TELKCommander::can_set_speed, channel, speed, TELK_CAN_BUS_MODE_LISTEN);
}
int telk_can_get_speed(unsigned char channel, telk_can_speed* speed, telk_can_bus_mode* mode) {
    return forward(&TELKCommander::can_get_speed, channel, speed, mode);
}
int telk_can_get_bus_error_status(unsigned char channel, telk_can_error_status* status) {
    return forward(&TELKCommander::can_get_bus_error_status, channel, status);
}
int telk_can_set_mask(unsigned char channel, telk_can_mask_t* mask) { return forward(&TELKCommander::can_set_mask, channel, mask); }
int telk_can_get_mask(unsigned char channel, telk_can_mask_t* mask) { return forward(&TELKCommander::can_get_mask, channel, mask); }
int telk_can_remove_mask(unsigned char channel, unsigned char index) { return forward(&TELKCommander::can_remove_mask, channel, index); }
int telk_can_reset_mask(unsigned char channel) { return forward(&TELKCommander::can_reset_mask, channel); }
// As in the other wrappers, the pointer is not checked for null here; the commander receives it as
// given.
int telk_can_read(telk_can_message_t* message) { return forward(&TELKCommander::can_read, message); }
int telk_can_write(telk_can_message_t* message) { return forward(&TELKCommander::can_write, message); }
int telk_can_set_event(void* event_handle) { return forward(&TELKCommander::can_set_event, event_handle); }
int telk_can_get_stat(telk_can_stat_t* stat) { return forward(&TELKCommander::can_get_stat, stat); }

// J1708: the controller has one port, channel 0
int telk_j1708_read(telk_j1708_message_t* message) { return forward(&TELKCommander::j1708_read, message); }
int telk_j1708_write(telk_j1708_message_t* message) { return forward(&TELKCommander::j1708_write, message); }
int telk_j1708_set_event(void* event_handle) { return forward(&TELKCommander::j1708_set_event, event_handle); }
// The channel is fixed at 0 here and in the other J1708 filter calls, so callers have no channel
// to pass.
int telk_j1708_add_mask(unsigned char value) { return forward(&TELKCommander::j1708_add_mask, 0, value); }
int telk_j1708_get_mask_number(unsigned int* count) { return forward(&TELKCommander::j1708_get_mask_number, 0, count); }
// No capacity is passed, so the commander cannot know the size of `values`: the caller must
// provide room for the whole list. telk_j1708_get_mask_number reports the count.
int telk_j1708_get_all_mask(unsigned char* values) { return forward(&TELKCommander::j1708_get_all_mask, 0, values); }
// The variant that takes the caller's capacity, for a buffer that may be smaller than the list.
int telk_j1708_get_mask_list(unsigned char* values, unsigned int capacity, unsigned int* count) {
    return forward(&TELKCommander::j1708_get_mask_list, 0, values, capacity, count);
}
int telk_j1708_remove_mask(unsigned char value) { return forward(&TELKCommander::j1708_remove_mask, 0, value); }
int telk_j1708_remove_all_mask(void) { return forward(&TELKCommander::j1708_remove_all_mask, 0); }
int telk_j1708_get_stat(telk_j1708_stat_t* stat) { return forward(&TELKCommander::j1708_get_stat, stat); }

// J1587 (over the J1708 port, channel 0)
int telk_j1587_read(telk_j1587_message_t* message) { return forward(&TELKCommander::j1587_read, message); }
int telk_j1587_write(telk_j1587_message_t* message) { return forward(&TELKCommander::j1587_write, message); }
int telk_j1587_set_event(void* event_handle) { return forward(&TELKCommander::j1587_set_event, event_handle); }
int telk_j1587_add_mask(unsigned int pid) { return forward(&TELKCommander::j1587_add_mask, 0, pid); }
int telk_j1587_get_mask_number(unsigned int* count) { return forward(&TELKCommander::j1587_get_mask_number, 0, count); }
// Each entry is an unsigned int, not a byte as in the J1708 list, so size the array in elements.
// As there, no capacity is passed.
int telk_j1587_get_all_mask(unsigned int* pids) { return forward(&TELKCommander::j1587_get_all_mask, 0, pids); }
int telk_j1587_get_mask_list(unsigned int* pids, unsigned int capacity, unsigned int* count) {
    return forward(&TELKCommander::j1587_get_mask_list, 0, pids, capacity, count);
}
int telk_j1587_remove_mask(unsigned int pid) { return forward(&TELKCommander::j1587_remove_mask, 0, pid); }
int telk_j1587_remove_all_mask(void) { return forward(&TELKCommander::j1587_remove_all_mask, 0); }

// J1939
int telk_j1939_read(telk_j1939_message_t* message) { return forward(&TELKCommander::j1939_read, message); }
int telk_j1939_write(telk_j1939_message_t* message) { return forward(&TELKCommander::j1939_write, message); }
int telk_j1939_set_event(void* event_handle) { return forward(&TELKCommander::j1939_set_event, event_handle); }
// Unlike the J1708 and J1587 calls, the caller chooses the channel. Neither it nor the PGN is
// range-checked at this level.
int telk_j1939_add_mask(unsigned char channel, unsigned int pgn) { return forward(&TELKCommander::j1939_add_mask, channel, pgn); }
int telk_j1939_get_mask_number(unsigned char channel, unsigned int* count) {
    return forward(&TELKCommander::j1939_get_mask_number, channel, count);
}
int telk_j1939_get_all_mask(unsigned char channel, unsigned int* pgns) {
    return forward(&TELKCommander::j1939_get_all_mask, channel, pgns);
}
// `capacity` counts PGN entries of type unsigned int, not bytes.
int telk_j1939_get_mask_list(unsigned char channel, unsigned int* pgns, unsigned int capacity,
                             unsigned int* count) {
    return forward(&TELKCommander::j1939_get_mask_list, channel, pgns, capacity, count);
}
int telk_j1939_remove_mask(unsigned char channel, unsigned int pgn) {
    return forward(&TELKCommander::j1939_remove_mask, channel, pgn);
}
int telk_j1939_remove_all_mask(unsigned char channel) { return forward(&TELKCommander::j1939_remove_all_mask, channel); }
int telk_j1939_set_config(unsigned char channel, telk_j1939_config_t* config) {
    return forward(&TELKCommander::j1939_set_config, channel, config);
}
int telk_j1939_get_config(unsigned char channel, telk_j1939_config_t* config) {
    return forward(&TELKCommander::j1939_get_config, channel, config);
}
int telk_j1939_get_stat(telk_j1939_stat_t* stat) { return forward(&TELKCommander::j1939_get_stat, stat); }

// OBD-II
int telk_obd2_read(telk_obd2_message_t* message) { return forward(&TELKCommander::obd2_read, message); }
int telk_obd2_write(telk_obd2_message_t* message) { return forward(&TELKCommander::obd2_write, message); }
int telk_obd2_set_event(void* event_handle) { return forward(&TELKCommander::obd2_set_event, event_handle); }
// `value` goes on at its full width; nothing is narrowed or range-checked before the commander
// gets it.
int telk_obd2_add_mask(unsigned char channel, unsigned int value) { return forward(&TELKCommander::obd2_add_mask, channel, value); }
int telk_obd2_get_mask_number(unsigned char channel, unsigned int* count) {
    return forward(&TELKCommander::obd2_get_mask_number, channel, count);
}
int telk_obd2_get_all_mask(unsigned char channel, unsigned int* values) {
    return forward(&TELKCommander::obd2_get_all_mask, channel, values);
}
// Follows the pattern of the other filter lists: this call carries a capacity,
// telk_obd2_get_all_mask does not.
int telk_obd2_get_mask_list(unsigned char channel, unsigned int* values, unsigned int capacity,
                            unsigned int* count) {
    return forward(&TELKCommander::obd2_get_mask_list, channel, values, capacity, count);
}
int telk_obd2_remove_mask(unsigned char channel, unsigned int value) {
    return forward(&TELKCommander::obd2_remove_mask, channel, value);
}
int telk_obd2_remove_all_mask(unsigned char channel) { return forward(&TELKCommander::obd2_remove_all_mask, channel); }
int telk_obd2_get_stat(telk_obd2_stat_t* stat) { return forward(&TELKCommander::obd2_get_stat, stat); }

// cradle: this controller has none
int telk_cradle_set_detach_event(void*) { return refuse(TELK_ERR_NOT_SUPPORTED); }
// Before telk_init the answer is TELK_ERR_NOT_INITIALIZED, and TELK_ERR_NOT_SUPPORTED only once a
// session is open. The handle is not looked at, so it is never signalled.
int telk_cradle_set_attach_event(void*) { return refuse(TELK_ERR_NOT_SUPPORTED); }
// The status buffer is left untouched, so a caller must go by the return code and not read it.
int telk_cradle_get_status(char*) { return refuse(TELK_ERR_NOT_SUPPORTED); }

}  // extern "C"
