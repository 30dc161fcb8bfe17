// SPDX-License-Identifier: MIT
// The interface defaults: nothing is supported until a commander says so.
#include "mora_commander.h"

MORACommander::MORACommander()
    : initialized(false), command_lock(new OSMutex(kMoraCommandLockName, kMoraLockPeersDevice)) {}

// Runs after the derived destructor, so a derived class can still take command_lock in its own. It
// does not call deinit(): a virtual call from here would reach the default below, not the derived
// override, so a commander that has something to close must do it in its own destructor.
MORACommander::~MORACommander() { delete command_lock; }


// session
int MORACommander::init() { return MORA_ERR_NOT_SUPPORTED; }
// Ignores the path and does not fall back on init(), so a commander that overrides only the other
// overload still refuses a call with a path.
int MORACommander::init(char*) { return MORA_ERR_NOT_SUPPORTED; }
// Refuses as well instead of answering MORA_OK, so clean-up code that treats a failed deinit() as
// fatal has to allow for a commander without an override.
int MORACommander::deinit() { return MORA_ERR_NOT_SUPPORTED; }

// system information and firmware
int MORACommander::get_platform_name(char*) { return MORA_ERR_NOT_SUPPORTED; }
// No terminator is written, so a caller that prints the buffer after this answer prints whatever
// it held before. Setting its first byte to 0 beforehand gives an empty string instead.
int MORACommander::get_device_serial_number(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::get_pcb_version(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::get_cpu_serial_number(char*) { return MORA_ERR_NOT_SUPPORTED; }
// The spelling is part of the interface: an override named firmware_get_version would be a new
// function, and calls through MORACommander would still end here. The same goes for
// gsensor_get_arlarm and gsensor_set_arlarm. Writing override on the derived declaration turns
// such a mismatch into a compile error.
int MORACommander::firwmare_get_version(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::firmware_load_default() { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::firmware_save_default() { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::firmware_reset() { return MORA_ERR_NOT_SUPPORTED; }

// power management
int MORACommander::pm_power_off() { return MORA_ERR_NOT_SUPPORTED; }
// The parameter type must match too. This flag is a char while pm_ignition_wakeup_enable takes a
// bool, and a derived version with the wrong one of the two hides this function instead of
// overriding it.
int MORACommander::pm_set_power_off_alarm(char) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_power_off_alarm_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_ignition_mode(mora_ignition_mode*) { return MORA_ERR_NOT_SUPPORTED; }
// Nothing is remembered, so a set followed by pm_get_ignition_mode() does not hand the mode back.
int MORACommander::pm_set_ignition_mode(mora_ignition_mode) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_ignition_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_ignition_wakeup_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_ignition_wakeup_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
// The handle is neither stored nor signalled here and stays the caller's to close. Code that goes
// on to wait for the event after this answer gets no wake-up from this class, so the result has to
// be checked before the wait.
int MORACommander::pm_set_ignition_poweroff_event(void*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_shutdown_mask(mora_pm_shutdown_mask, char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_shutdown_mask(mora_pm_shutdown_mask, char) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_voltage(float*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_alive_mode(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_alive_mode(char) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_at_mode(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_at_mode(char) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_event_delay(mora_pm_event, unsigned int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_event_delay(mora_pm_event, unsigned int) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_last_wakeup_source(mora_pm_wakeup_type*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_power_mode(char) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_power_mode(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_power_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
// The three outputs stay unwritten together. A caller that preset them to 0 sees what looks like
// an empty range, and only the return code tells it apart from a real one.
int MORACommander::pm_get_lvp_range(float*, float*, float*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_lvp_preboot_threshold(float*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_lvp_preboot_threshold(float) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_lvp_postboot_threshold(float*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_lvp_postboot_threshold(float) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_reset_lvp_threshold() { return MORA_ERR_NOT_SUPPORTED; }
// The two enables are overridden separately: a commander that implements this one alone still
// refuses pm_lvp_postboot_enable().
int MORACommander::pm_lvp_preboot_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_lvp_postboot_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_lvp_preboot_get_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_lvp_postboot_get_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_lvp_poweroff_event(void*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_force_shutdown_enable() { return MORA_ERR_NOT_SUPPORTED; }
// Enable and disable are two functions here, where the low-voltage enables take a bool. A
// commander has to override both, otherwise it could turn forced shutdown on and have no way to
// turn it off.
int MORACommander::pm_force_shutdown_disable() { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_force_shutdown_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_get_force_shutdown_delay(unsigned int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pm_set_force_shutdown_delay(unsigned int) { return MORA_ERR_NOT_SUPPORTED; }

// real-time clock and wake alarm
int MORACommander::alarm_get_real_time(mora_alarm_real_time_t*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::alarm_set_real_time(mora_alarm_real_time_t) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::alarm_get_wakeup_time(mora_alarm_wakeup_time_t*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::alarm_set_wakeup_time(mora_alarm_wakeup_time_t) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::alarm_get_wakeup_mode(mora_alarm_mode*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::alarm_set_wakeup_mode(mora_alarm_mode) { return MORA_ERR_NOT_SUPPORTED; }
// Time, mode and enable are three independent calls, and none of these defaults leads to another.
// A commander that sets the wake-up time alone leaves the switching on of the alarm refused.
int MORACommander::alarm_wakeup_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::alarm_get_wakeup_status(char*) { return MORA_ERR_NOT_SUPPORTED; }

// watchdog
int MORACommander::watchdog_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::watchdog_get_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
// Restarts no countdown. A loop that ignores this result looks as if it were keeping a watchdog
// fed while nothing receives the trigger.
int MORACommander::watchdog_trigger() { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::watchdog_get_time(unsigned short*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::watchdog_set_time(unsigned short) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::watchdog_get_current_time(unsigned short*) { return MORA_ERR_NOT_SUPPORTED; }

// peripherals
int MORACommander::peripheral_control_available(mora_peripheral_control_type, char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_power_on(mora_peripheral_power_id, bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_get_power_status(mora_peripheral_power_id, char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_wwan_wakeup_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_get_wwan_wakeup_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_get_sim(mora_peripheral_sim_id*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_set_sim(mora_peripheral_sim_id) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_get_rearview(mora_peripheral_rearview_id*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_set_rearview(mora_peripheral_rearview_id) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_auto_rearview_enable() { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_auto_rearview_disable() { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_get_auto_rearview_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
// Leaves both the mode and the termination flag unwritten. The second is a bool, and reading one
// that was never initialised is undefined behaviour, so the caller must initialise it or test the
// result first.
int MORACommander::peripheral_get_comport_mode(mora_peripheral_comport_modes*, bool*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_set_comport_mode(mora_peripheral_comport_modes, bool) { return MORA_ERR_NOT_SUPPORTED; }
// MORAIOPortCommander has a function of this name that takes an int*, but it is not derived from
// this class and does not replace this default. Its port I/O reaches callers of this interface
// only through a commander that forwards to it.
int MORACommander::peripheral_get_voice_input(mora_peripheral_voice_input*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_set_voice_input(mora_peripheral_voice_input) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_get_gps_antenna_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::peripheral_reset_usb() { return MORA_ERR_NOT_SUPPORTED; }

// motion sensor (g-sensor)
int MORACommander::gsensor_available(char*) { return MORA_ERR_NOT_SUPPORTED; }
// The availability query before this one stores no 0 for a missing sensor, so callers must take
// MORA_ERR_NOT_SUPPORTED itself as "no sensor" and not go on to read the flag. psensor_available()
// behaves alike.
int MORACommander::gsensor_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_get_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_read(mora_gsensor_value_t*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_get_resolution(mora_gsensor_res*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_set_resolution(mora_gsensor_res) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_wakeup_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_get_wakeup_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_get_wakeup_threshold(int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_set_wakeup_threshold(int) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_set_alarm_event(void*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_get_alarm_threshold(int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_set_alarm_threshold(int) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_get_alarm_data(mora_gsensor_value_t*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_get_arlarm(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::gsensor_set_arlarm(char) { return MORA_ERR_NOT_SUPPORTED; }

// pressure sensor
int MORACommander::psensor_available(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::psensor_enable(bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::psensor_get_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::psensor_get_pressure(int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::psensor_get_temperature(float*) { return MORA_ERR_NOT_SUPPORTED; }

// digital I/O
int MORACommander::dio_get_input_number(char*) { return MORA_ERR_NOT_SUPPORTED; }
// No count of 0 is stored, so a loop over the outputs that skips the check would be bounded by a
// stale or uninitialised char.
int MORACommander::dio_get_output_number(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_read_input(mora_dio_pin_id, char*) { return MORA_ERR_NOT_SUPPORTED; }
// Not assembled from dio_read_input(): a commander that reads single pins still refuses the
// combined read until it overrides this as well.
int MORACommander::dio_read_input_multiple(unsigned int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_write_output(mora_dio_pin_id, char) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_read_output(mora_dio_pin_id, char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_get_di_wakeup_status(mora_dio_pin_id, char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_di_wakeup_enable(mora_dio_pin_id, bool) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_get_input_type(mora_dio_input_type*) { return MORA_ERR_NOT_SUPPORTED; }
// The setting without a pin and the one with a pin do not fall back on each other, in either
// direction.
int MORACommander::dio_set_input_type(mora_dio_input_type) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_get_pin_input_type(mora_dio_pin_id, mora_dio_input_type*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_set_pin_input_type(mora_dio_pin_id, mora_dio_input_type) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_get_reference_voltage(float*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_set_reference_voltage(float) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_get_oc_status(mora_over_current_pin_id, char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_get_oc_count(mora_over_current_pin_id, int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::dio_clear_oc_count(mora_over_current_pin_id) { return MORA_ERR_NOT_SUPPORTED; }
// Independent of firmware_save_default(): overriding one does not make the other work.
int MORACommander::dio_save_default() { return MORA_ERR_NOT_SUPPORTED; }

// battery
int MORACommander::battery_get_status(char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::battery_get_start_charge_threshold(float*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::battery_set_start_charge_threshold(float) { return MORA_ERR_NOT_SUPPORTED; }
// An output left as it was can pass for a reading: a variable preset to 0 would look like an empty
// battery. Presetting a value outside 0 to 100 makes the difference visible.
int MORACommander::battery_get_state_of_charge(int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::battery_get_time_to_empty(int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::battery_get_temperature(float*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::battery_get_voltage(int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::battery_get_average_current(int*) { return MORA_ERR_NOT_SUPPORTED; }

// speed counter
int MORACommander::speedcounter_get_counter(int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::speedcounter_reset_counter() { return MORA_ERR_NOT_SUPPORTED; }
// Not composed of the two calls before it, since counts arriving between a separate read and reset
// would be lost. A commander that offers only those two still refuses this one.
int MORACommander::speedcounter_get_and_reset_counter(int*) { return MORA_ERR_NOT_SUPPORTED; }

// cradle
int MORACommander::cradle_set_led_brightness(unsigned char) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::cradle_get_led_brightness(unsigned char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::cradle_set_keycode_us(mora_cradle_funkey_id, unsigned int) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::cradle_get_keycode_us(mora_cradle_funkey_id, unsigned int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::cradle_set_keycode_hid(mora_cradle_funkey_id, unsigned int) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::cradle_get_keycode_hid(mora_cradle_funkey_id, unsigned int*) { return MORA_ERR_NOT_SUPPORTED; }

// storage
int MORACommander::storage_read(unsigned int, unsigned char*, unsigned int, unsigned int*) { return MORA_ERR_NOT_SUPPORTED; }
// The done count is not cleared. A loop that advances by it without testing the result would move
// by the previous value: with 16 left over from the last call, it would skip 16 bytes that were
// not written.
int MORACommander::storage_write(unsigned int, unsigned char*, unsigned int, unsigned int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::storage_read_byte(unsigned int, unsigned char*) { return MORA_ERR_NOT_SUPPORTED; }
// Does not go through storage_write() with a length of 1, so block support alone does not bring
// the byte form with it.
int MORACommander::storage_write_byte(unsigned int, unsigned char) { return MORA_ERR_NOT_SUPPORTED; }

// hot keys
int MORACommander::hotkey_set_keycode(int, int) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::hotkey_get_keycode(int, int*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::hotkey_set_brightness(int) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::hotkey_get_brightness(int*) { return MORA_ERR_NOT_SUPPORTED; }

// Power-over-Ethernet
int MORACommander::pse_get_working_status(unsigned int, mora_pse_working_status*) { return MORA_ERR_NOT_SUPPORTED; }
// The port is not looked at, so this answer says nothing about which ports exist. A caller that
// counts ports by trying 0, 1, 2 and so on until one fails would find none here, and must tell
// this code apart from a range error.
int MORACommander::pse_get_classification_status(unsigned int, mora_pse_classification*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pse_get_power_status(unsigned int, char*) { return MORA_ERR_NOT_SUPPORTED; }
int MORACommander::pse_reset(unsigned int) { return MORA_ERR_NOT_SUPPORTED; }
