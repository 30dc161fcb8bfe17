// SPDX-License-Identifier: MIT
// Defaults of the commander interface: every operation answers
// TELK_ERR_NOT_SUPPORTED and changes nothing.
#include "telk_commander.h"

// Builds and tears down the state that a commander inherits, and supplies a fallback body for each
// operation. The constructor marks the object as not initialized and allocates the mutex that the
// destructor frees. No fallback body takes that mutex or reads the flag, so locking and state
// checks are left to overriding classes. A call through the interface reaches the most derived
// override, or the body here if there is none. The parameters are unnamed because no body reads
// them: pointers are not followed, and outputs keep the values the caller had.
TELKCommander::TELKCommander() : initialized(false), command_mutex(new OSMutex()) {}

// Runs after the destructor of a derived class and before the FIFO members are destroyed. A
// derived destructor may therefore still lock the mutex, but nothing may use it once this body has
// run. The delete matches the single new in the constructor.
TELKCommander::~TELKCommander() { delete command_mutex; }

// session
int TELKCommander::init(char*) { return TELK_ERR_NOT_SUPPORTED; }
// Leaves initialized and the mutex as they are, so an override that ends a session has to clear
// the flag itself. The mutex lives until the destructor, not until deinit.
int TELKCommander::deinit() { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::set_mode(telk_mode, telk_mode, telk_mode, telk_mode) { return TELK_ERR_NOT_SUPPORTED; }
// Stores none of the four modes, so a caller has to check the return code before it uses the
// variables it passed.
int TELKCommander::get_mode(telk_mode*, telk_mode*, telk_mode*, telk_mode*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::reset_stat() { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::firwmare_get_version(char*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::firmware_reset() { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::firmware_save_default() { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::firmware_load_default() { return TELK_ERR_NOT_SUPPORTED; }

// CAN
int TELKCommander::can_read(telk_can_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_write(telk_can_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_set_speed(unsigned char, telk_can_speed, telk_can_bus_mode) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_get_speed(unsigned char, telk_can_speed*, telk_can_bus_mode*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_get_bus_error_status(unsigned char, telk_can_error_status*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_set_mask(unsigned char, telk_can_mask_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_get_mask(unsigned char, telk_can_mask_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_remove_mask(unsigned char, unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_reset_mask(unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_set_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::can_get_stat(telk_can_stat_t*) { return TELK_ERR_NOT_SUPPORTED; }

// J1939
int TELKCommander::j1939_read(telk_j1939_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_write(telk_j1939_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_add_mask(unsigned char, unsigned int) { return TELK_ERR_NOT_SUPPORTED; }
// The count is not set to 0 here. A caller that sizes an array from it must look at the return
// code first, or it would use whatever the variable held before.
int TELKCommander::j1939_get_mask_number(unsigned char, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_get_all_mask(unsigned char, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_remove_mask(unsigned char, unsigned int) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_remove_all_mask(unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_set_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_set_config(unsigned char, telk_j1939_config_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_get_config(unsigned char, telk_j1939_config_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1939_get_stat(telk_j1939_stat_t*) { return TELK_ERR_NOT_SUPPORTED; }

// OBD-II
int TELKCommander::obd2_read(telk_obd2_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_write(telk_obd2_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_add_mask(unsigned char, unsigned int) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_get_mask_number(unsigned char, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_get_all_mask(unsigned char, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_remove_mask(unsigned char, unsigned int) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_remove_all_mask(unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_set_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::obd2_get_stat(telk_obd2_stat_t*) { return TELK_ERR_NOT_SUPPORTED; }

// J1708
int TELKCommander::j1708_read(telk_j1708_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_write(telk_j1708_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_add_mask(unsigned char, unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_get_mask_number(unsigned char, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
// J1708 mask values are unsigned char, where the J1939, OBD-II and J1587 lists use unsigned int. A
// derived method that takes unsigned int* here would be a separate function, and calls through
// TELKCommander would still end in this body.
int TELKCommander::j1708_get_all_mask(unsigned char, unsigned char*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_remove_mask(unsigned char, unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_remove_all_mask(unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_set_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_get_stat(telk_j1708_stat_t*) { return TELK_ERR_NOT_SUPPORTED; }

// J1587
int TELKCommander::j1587_read(telk_j1587_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_write(telk_j1587_message_t*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_add_mask(unsigned char, unsigned int) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_get_mask_number(unsigned char, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_get_all_mask(unsigned char, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_remove_mask(unsigned char, unsigned int) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_remove_all_mask(unsigned char) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_set_event(void*) { return TELK_ERR_NOT_SUPPORTED; }

// cradle
int TELKCommander::cradle_set_detach_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::cradle_set_attach_event(void*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::cradle_get_status(char*) { return TELK_ERR_NOT_SUPPORTED; }

// sized list reads
int TELKCommander::j1939_get_mask_list(unsigned char, unsigned int*, unsigned int, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
// Neither the capacity nor the pointers are looked at: a capacity of 0 or a null list gets the
// same answer as a valid request, and count is not written to report a needed size.
int TELKCommander::obd2_get_mask_list(unsigned char, unsigned int*, unsigned int, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1708_get_mask_list(unsigned char, unsigned char*, unsigned int, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
int TELKCommander::j1587_get_mask_list(unsigned char, unsigned int*, unsigned int, unsigned int*) { return TELK_ERR_NOT_SUPPORTED; }
