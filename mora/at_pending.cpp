// Command operations still to be written, one family file at a time. Each
// answers MORA_ERR_NOT_SUPPORTED once the commander is initialised; a family
// file that implements an operation removes it from here.
#include "at_commander.h"

namespace {

// Reads nothing but the initialised flag and touches no hardware, lock or cached state, so a stub
// can be called from several threads without an exchange taking place. The flag is tested first,
// the same precedence checks() gives in at_ops.h: a caller without a session sees
// MORA_ERR_NOT_INITIALIZED, not MORA_ERR_NOT_SUPPORTED. Since the callers below leave their
// parameters unnamed, no argument can influence the answer.
int pending(const MORACommander& c) { return c.initialized ? MORA_ERR_NOT_SUPPORTED : MORA_ERR_NOT_INITIALIZED; }

}  // namespace


// system information and firmware
int MORASerialPortATCommander::get_platform_name(char*) { return pending(*this); }
// The buffer is neither checked nor written: even a null pointer gets the status of pending(), and
// a caller that ignores the status reads whatever its buffer held before.
// get_wmi_bios_serial_number takes a different path, through sysfs, and needs no commander.
int MORASerialPortATCommander::get_device_serial_number(char*) { return pending(*this); }
int MORASerialPortATCommander::get_pcb_version(char*) { return pending(*this); }
int MORASerialPortATCommander::get_cpu_serial_number(char*) { return pending(*this); }
// The spelling has to match the member's declaration in the class, because an out-of-class
// definition under another name does not compile.
int MORASerialPortATCommander::firwmare_get_version(char*) { return pending(*this); }
// Sends nothing, so the controller's settings stay as they were; the same holds for the save and
// the reset below.
int MORASerialPortATCommander::firmware_load_default() { return pending(*this); }
int MORASerialPortATCommander::firmware_save_default() { return pending(*this); }
int MORASerialPortATCommander::firmware_reset() { return pending(*this); }

// power management
int MORASerialPortATCommander::pm_power_off() { return pending(*this); }
// The char is ignored, so 0 and 1 get the same answer and no alarm setting changes.
int MORASerialPortATCommander::pm_set_power_off_alarm(char) { return pending(*this); }
int MORASerialPortATCommander::pm_get_power_off_alarm_status(char*) { return pending(*this); }
// The enum behind the pointer keeps its old value; callers must test the status before they use
// it.
int MORASerialPortATCommander::pm_get_ignition_mode(mora_ignition_mode*) { return pending(*this); }
int MORASerialPortATCommander::pm_set_ignition_mode(mora_ignition_mode) { return pending(*this); }
int MORASerialPortATCommander::pm_get_ignition_status(char*) { return pending(*this); }
// Does not go through wake_enable with kWakeIgnition, so no "WKMS" command leaves here.
int MORASerialPortATCommander::pm_ignition_wakeup_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::pm_get_ignition_wakeup_status(char*) { return pending(*this); }
// The mask is not range-checked: a value outside the enum answers MORA_ERR_NOT_SUPPORTED on an
// initialised commander, not MORA_ERR_OUT_OF_RANGE.
int MORASerialPortATCommander::pm_get_shutdown_mask(mora_pm_shutdown_mask, char*) { return pending(*this); }
int MORASerialPortATCommander::pm_set_shutdown_mask(mora_pm_shutdown_mask, char) { return pending(*this); }
int MORASerialPortATCommander::pm_get_voltage(float*) { return pending(*this); }
int MORASerialPortATCommander::pm_get_alive_mode(char*) { return pending(*this); }
int MORASerialPortATCommander::pm_set_alive_mode(char) { return pending(*this); }
int MORASerialPortATCommander::pm_get_at_mode(char*) { return pending(*this); }
int MORASerialPortATCommander::pm_set_at_mode(char) { return pending(*this); }
int MORASerialPortATCommander::pm_get_event_delay(mora_pm_event, unsigned int*) { return pending(*this); }
int MORASerialPortATCommander::pm_set_event_delay(mora_pm_event, unsigned int) { return pending(*this); }
int MORASerialPortATCommander::pm_get_last_wakeup_source(mora_pm_wakeup_type*) { return pending(*this); }
// Leaves the cached power_mode alone. Low-voltage commands carry that value, so after this call
// they go on using the mode that was cached before.
int MORASerialPortATCommander::pm_set_power_mode(char) { return pending(*this); }
// Does not answer from the cached power_mode either, although power_mode_of could read it without
// an exchange.
int MORASerialPortATCommander::pm_get_power_mode(char*) { return pending(*this); }
int MORASerialPortATCommander::pm_get_power_status(char*) { return pending(*this); }
// None of the three outputs is written, so there is no partial result to handle.
int MORASerialPortATCommander::pm_get_lvp_range(float*, float*, float*) { return pending(*this); }
int MORASerialPortATCommander::pm_get_lvp_preboot_threshold(float*) { return pending(*this); }
// No limit is applied to the float: a negative number or a NaN gets the same status as a sensible
// voltage.
int MORASerialPortATCommander::pm_set_lvp_preboot_threshold(float) { return pending(*this); }
int MORASerialPortATCommander::pm_get_lvp_postboot_threshold(float*) { return pending(*this); }
int MORASerialPortATCommander::pm_set_lvp_postboot_threshold(float) { return pending(*this); }
int MORASerialPortATCommander::pm_reset_lvp_threshold() { return pending(*this); }
// The pre-boot and post-boot switches are the two halves of the "MCCG"/"MCCS" pair, so a change to
// one has to carry the other's current flag with it. Nothing is exchanged here.
int MORASerialPortATCommander::pm_lvp_preboot_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::pm_lvp_postboot_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::pm_lvp_preboot_get_status(char*) { return pending(*this); }
int MORASerialPortATCommander::pm_lvp_postboot_get_status(char*) { return pending(*this); }
int MORASerialPortATCommander::pm_force_shutdown_enable() { return pending(*this); }
int MORASerialPortATCommander::pm_force_shutdown_disable() { return pending(*this); }
int MORASerialPortATCommander::pm_get_force_shutdown_status(char*) { return pending(*this); }
int MORASerialPortATCommander::pm_get_force_shutdown_delay(unsigned int*) { return pending(*this); }
int MORASerialPortATCommander::pm_set_force_shutdown_delay(unsigned int) { return pending(*this); }

// real-time clock and wake alarm
int MORASerialPortATCommander::alarm_get_real_time(mora_alarm_real_time_t*) { return pending(*this); }
// The time arrives by value and its fields are not looked at, so an impossible date is answered
// exactly like a valid one.
int MORASerialPortATCommander::alarm_set_real_time(mora_alarm_real_time_t) { return pending(*this); }
int MORASerialPortATCommander::alarm_get_wakeup_time(mora_alarm_wakeup_time_t*) { return pending(*this); }
int MORASerialPortATCommander::alarm_set_wakeup_time(mora_alarm_wakeup_time_t) { return pending(*this); }
int MORASerialPortATCommander::alarm_get_wakeup_mode(mora_alarm_mode*) { return pending(*this); }
int MORASerialPortATCommander::alarm_set_wakeup_mode(mora_alarm_mode) { return pending(*this); }
// The alarm has its own wake-up source number, kWakeAlarm, but no source mask is changed by this
// call.
int MORASerialPortATCommander::alarm_wakeup_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::alarm_get_wakeup_status(char*) { return pending(*this); }

// watchdog
int MORASerialPortATCommander::watchdog_enable(bool) { return pending(*this); }
// No command goes out, so a caller must not take a call to this as having reached the controller's
// watchdog.
int MORASerialPortATCommander::watchdog_trigger() { return pending(*this); }
int MORASerialPortATCommander::watchdog_get_time(unsigned short*) { return pending(*this); }
int MORASerialPortATCommander::watchdog_set_time(unsigned short) { return pending(*this); }
int MORASerialPortATCommander::watchdog_get_current_time(unsigned short*) { return pending(*this); }

// peripherals
int MORASerialPortATCommander::peripheral_control_available(mora_peripheral_control_type, char*) { return pending(*this); }
// Neither the id nor the requested state is examined, and the supply stays as it is.
int MORASerialPortATCommander::peripheral_power_on(mora_peripheral_power_id, bool) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_power_status(mora_peripheral_power_id, char*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_wwan_wakeup_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_wwan_wakeup_status(char*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_sim(mora_peripheral_sim_id*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_set_sim(mora_peripheral_sim_id) { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_rearview(mora_peripheral_rearview_id*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_set_rearview(mora_peripheral_rearview_id) { return pending(*this); }
int MORASerialPortATCommander::peripheral_auto_rearview_enable() { return pending(*this); }
int MORASerialPortATCommander::peripheral_auto_rearview_disable() { return pending(*this); }
int MORASerialPortATCommander::peripheral_get_auto_rearview_status(char*) { return pending(*this); }
int MORASerialPortATCommander::peripheral_reset_usb() { return pending(*this); }

// motion sensor (g-sensor)
int MORASerialPortATCommander::gsensor_available(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_status(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_read(mora_gsensor_value_t*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_resolution(mora_gsensor_res*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_resolution(mora_gsensor_res) { return pending(*this); }
int MORASerialPortATCommander::gsensor_wakeup_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_wakeup_status(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_wakeup_threshold(int*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_wakeup_threshold(int) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_alarm_threshold(int*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_alarm_threshold(int) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_alarm_data(mora_gsensor_value_t*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_get_arlarm(char*) { return pending(*this); }
int MORASerialPortATCommander::gsensor_set_arlarm(char) { return pending(*this); }

// pressure sensor
int MORASerialPortATCommander::psensor_available(char*) { return pending(*this); }
// Answers alike for true and false; the sensor's state is unchanged.
int MORASerialPortATCommander::psensor_enable(bool) { return pending(*this); }
int MORASerialPortATCommander::psensor_get_status(char*) { return pending(*this); }
int MORASerialPortATCommander::psensor_get_pressure(int*) { return pending(*this); }
int MORASerialPortATCommander::psensor_get_temperature(float*) { return pending(*this); }

// Power-over-Ethernet
int MORASerialPortATCommander::pse_get_working_status(unsigned int, mora_pse_working_status*) { return pending(*this); }
// The port number is not checked: 0 and 4000000000 both answer MORA_ERR_NOT_SUPPORTED once
// initialised.
int MORASerialPortATCommander::pse_get_classification_status(unsigned int, mora_pse_classification*) { return pending(*this); }
int MORASerialPortATCommander::pse_get_power_status(unsigned int, char*) { return pending(*this); }
int MORASerialPortATCommander::pse_reset(unsigned int) { return pending(*this); }
