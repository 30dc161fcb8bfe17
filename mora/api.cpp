// SPDX-License-Identifier: MIT
// The mora_* interface: one process-wide session, its state check and the
// route of every function.
#include <cstdio>
#include <mutex>
#include <new>

#include "at_commander.h"
#include "frame.h"
#include "mora.h"
#include "telematics_kit_version.h"

// Turns the flat C calls into work on two objects: a commander that talks to the controller over a
// serial link, and a port-I/O backend that ioport_check_init creates on demand under a named lock.
// mora_init builds the commander and the lock and sets mora_api_mode, which the state check reads.
// After that a function takes one of three routes: forward() to the commander, frame::ioport() to
// the backend, or fixed() for a plain refusal. mora_deinit takes everything down and sets the mode
// back to -1. Callers must not run it beside other calls, because it deletes the objects they use.
MORACommander* mora = nullptr;
// Visible outside this file, so the mode can change without mora_init having built a commander.
// That is why forward() tests the pointer as well as the mode.
int mora_api_mode = -1;
// Null means that no set-up has been tried in this session. Non-null does not mean that the set-up
// worked, only that it was tried.
MORAIOPortCommander* mora_ioport = nullptr;
// Lives from mora_init to ioport_deinit. Code that locks it relies on mora_init having created it
// first.
OSMutex* ioport_op = nullptr;

namespace {

constexpr int kNoSession = -1;
constexpr int kSessionOpen = 0;
// In this mode the state check refuses with MORA_ERR_API_MODE, and mora_init and mora_deinit
// refuse too, so neither of them can leave it.
constexpr int kReservedMode = 1;

// Serialises direct port I/O of every process that uses the library; its
// exist() tells that another process has the library open.
constexpr const char* kIOPortLockName = "Global\\Qel MORA library IOPort";

// Checks the session state and calls the commander operation with the
// arguments unchanged. Nothing thrown inside gets out of the interface.
template <typename... Params, typename... Args>
int forward(int (MORACommander::*op)(Params...), Args... args) {
    // The mode is tested before the pointer, so a reserved mode is reported as MORA_ERR_API_MODE
    // even when there is no commander.
    int rc = frame::state_check();
    if (rc != MORA_OK)
        return rc;
    if (!mora)
        return MORA_ERR_NOT_INITIALIZED;  // mode set from outside, no session
    try {
        // Params comes from the operation and Args from the call, deduced apart, so each argument
        // converts here to the type the operation declares. With one shared pack, a call whose
        // argument type differed slightly from the declared one would not compile.
        return (mora->*op)(args...);
    } catch (...) {
        return MORA_ERR_BUSY;  // out of memory
    }
}

// Checks the session state, then answers that the function is not provided.
int fixed() {
    int rc = frame::state_check();
    // A state error wins over the refusal: without a session the caller gets
    // MORA_ERR_NOT_INITIALIZED, and MORA_ERR_NOT_SUPPORTED only once the state is good.
    return rc != MORA_OK ? rc : MORA_ERR_NOT_SUPPORTED;
}

using frame::WhenBusy;

// Also fits a half-built session, since deleting null does nothing. The commander's destructor
// stops the link thread before it frees the events that thread signals. Clearing the pointer makes
// a later forward() answer MORA_ERR_NOT_INITIALIZED instead of using a deleted object.
void close_commander() {
    delete mora;
    mora = nullptr;
}

}  // namespace

// Only -1 and 1 are refused. Any other value passes, so a mode of 2 set from outside gives MORA_OK
// here and is stopped in forward() only if mora is null.
int frame::state_check() {
    if (mora_api_mode == kNoSession)
        return MORA_ERR_NOT_INITIALIZED;
    if (mora_api_mode == kReservedMode)
        return MORA_ERR_API_MODE;
    return MORA_OK;
}

void ioport_init() {
    // The pointer is stored before init() runs, which is what limits the set-up to one try. If the
    // allocation or constructor throws, nothing is stored and the next call tries again.
    mora_ioport = new MORAIOPortCommander();
    // Without I/O privilege the backend stays in place, not set up, and
    // answers MORA_ERR_API_MODE: the set-up is tried once per session.
    mora_ioport->init();
}

// Needs a live ioport_op, which it dereferences without a test; mora_init creates it.
void ioport_check_init() {
    // Creation goes ahead when the lock stays busy (another process holds
    // it); threads of this process that time out together still create and
    // set up the backend only once.
    MutexGuard hold(*ioport_op, frame::kIOLockMs);
    // Static, so all threads of the process share it. It is always taken after ioport_op; taking
    // the two in the opposite order elsewhere could deadlock.
    static std::mutex creating;
    std::lock_guard<std::mutex> once(creating);
    if (!mora_ioport)
        ioport_init();
}

void ioport_deinit() {
    // No lock means that no session got far enough to have one, or that it was already taken down,
    // so a second call does nothing.
    if (!ioport_op)
        return;
    {
        MutexGuard hold(*ioport_op);
        // The backend is missing when nothing in the session asked for it; then only the lock has
        // to go.
        if (mora_ioport) {
            mora_ioport->deinit();
            delete mora_ioport;
        }
        mora_ioport = nullptr;
    }
    // The guard ended with the block above, so the lock is released before it is deleted. Without
    // that block the guard would release a mutex that no longer exists.
    delete ioport_op;
    ioport_op = nullptr;
}

extern "C" {

int mora_init(void) {
    if (mora_api_mode != kNoSession)
        return mora_api_mode == kSessionOpen ? MORA_ERR_ALREADY_INITIALIZED : MORA_ERR_API_MODE;
    try {
        mora = new MORASerialPortATCommander();
        if (!ioport_op)
            ioport_op = new OSMutex(kIOPortLockName, kMoraLockPeersDevice);
    } catch (...) {
        // A lock that cannot be opened (or no memory): no session at all.
        close_commander();
        return MORA_ERR_OPEN_FAILED;
    }
    mora_api_mode = kSessionOpen;
    // Another live process has the library open and with it the controller
    // link; this one keeps only the port-I/O functions.
    if (ioport_op->exist())
        return MORA_ERR_OPEN_FAILED;
    try {
        return mora->init();
    } catch (...) {
        return MORA_ERR_OPEN_FAILED;
    }
}

int mora_deinit(void) {
    // Without a session, or in the reserved mode, nothing is touched and the state error is
    // returned.
    int rc = frame::state_check();
    if (rc != MORA_OK)
        return rc;
    if (mora) {
        // The commander closes the link under its command lock first and is deleted after that.
        // Its result is kept for the caller but does not stop the rest of the shutdown.
        rc = mora->deinit();
        close_commander();
    }
    ioport_deinit();
    // Reset last and whatever rc holds, so a new mora_init is possible even after an error from
    // the commander.
    mora_api_mode = kNoSession;
    return rc;
}

// Has no state check, so it also works before mora_init and after mora_deinit.
int mora_get_version(char* version) {
    if (!version)
        return MORA_ERR_INVALID_PARAMETER;
    // The caller's buffer must hold 24 bytes. Four five-digit numbers and three dots make 23
    // characters, which with the terminator just fit; longer text is cut and still terminated.
    std::snprintf(version, 24, "%d.%d.%d.%d", TELEMATICS_KIT_VERSION_MAJOR, TELEMATICS_KIT_VERSION_MINOR,
                  TELEMATICS_KIT_VERSION_PATCH, TELEMATICS_KIT_VERSION_BUILD);
    return MORA_OK;
}

// system information
int mora_get_platform_name(char* name) { return forward(&MORACommander::get_platform_name, name); }
int mora_firmware_get_version(char* version) { return forward(&MORACommander::firwmare_get_version, version); }
int mora_get_device_serial_number(char* serial) { return forward(&MORACommander::get_device_serial_number, serial); }
int mora_firmware_load_default(void) { return forward(&MORACommander::firmware_load_default); }
int mora_firmware_save_default(void) { return forward(&MORACommander::firmware_save_default); }

// power management
int mora_pm_power_off(void) { return forward(&MORACommander::pm_power_off); }
// Enable and disable share one commander operation and differ only in the flag, 1 here and 0 in
// the next function. Most such pairs below do the same with true and false.
int mora_pm_power_off_alarm_enable(void) { return forward(&MORACommander::pm_set_power_off_alarm, char(1)); }
int mora_pm_power_off_alarm_disable(void) { return forward(&MORACommander::pm_set_power_off_alarm, char(0)); }
int mora_pm_get_power_off_alarm_status(char* on) { return forward(&MORACommander::pm_get_power_off_alarm_status, on); }
int mora_pm_get_ignition_status(char* on) { return forward(&MORACommander::pm_get_ignition_status, on); }
int mora_pm_ignition_wakeup_enable(void) { return forward(&MORACommander::pm_ignition_wakeup_enable, true); }
int mora_pm_ignition_wakeup_disable(void) { return forward(&MORACommander::pm_ignition_wakeup_enable, false); }
int mora_pm_get_ignition_wakeup_status(char* on) { return forward(&MORACommander::pm_get_ignition_wakeup_status, on); }
// The handle must not be null, and the commander's init() must have succeeded, else registration
// is refused. Registering again replaces the earlier event. The new event is allocated before the
// old one is deleted, so running out of memory leaves the old one in place.
int mora_pm_set_ignition_poweroff_event(void* h) { return forward(&MORACommander::pm_set_ignition_poweroff_event, h); }
// Signalled from the link thread by a notice of type 0 and reason 1: a line starting "[0001"
// followed by at least one more character. Reason 0, as in "[0000", signals the ignition event
// instead.
int mora_pm_set_lvp_poweroff_event(void* h) { return forward(&MORACommander::pm_set_lvp_poweroff_event, h); }
int mora_pm_get_shutdown_mask(mora_pm_shutdown_mask mask, char* on) {
    return forward(&MORACommander::pm_get_shutdown_mask, mask, on);
}
int mora_pm_set_shutdown_mask(mora_pm_shutdown_mask mask, char on) {
    return forward(&MORACommander::pm_set_shutdown_mask, mask, on);
}
int mora_pm_get_voltage(float* volts) { return forward(&MORACommander::pm_get_voltage, volts); }
int mora_pm_get_alive_mode(char* on) { return forward(&MORACommander::pm_get_alive_mode, on); }
int mora_pm_set_alive_mode(char on) { return forward(&MORACommander::pm_set_alive_mode, on); }
int mora_pm_get_at_mode(char* on) { return forward(&MORACommander::pm_get_at_mode, on); }
int mora_pm_set_at_mode(char on) { return forward(&MORACommander::pm_set_at_mode, on); }
int mora_pm_get_event_delay(mora_pm_event event, unsigned int* delay) {
    return forward(&MORACommander::pm_get_event_delay, event, delay);
}
int mora_pm_set_event_delay(mora_pm_event event, unsigned int delay) {
    return forward(&MORACommander::pm_set_event_delay, event, delay);
}
int mora_pm_get_last_wakeup_source(mora_pm_wakeup_type* source) {
    return forward(&MORACommander::pm_get_last_wakeup_source, source);
}
int mora_pm_set_power_mode(char mode) { return forward(&MORACommander::pm_set_power_mode, mode); }
int mora_pm_get_power_mode(char* mode) { return forward(&MORACommander::pm_get_power_mode, mode); }
int mora_pm_get_power_status(char* status) { return forward(&MORACommander::pm_get_power_status, status); }
int mora_pm_get_lvp_range(float* a, float* b, float* c) { return forward(&MORACommander::pm_get_lvp_range, a, b, c); }
int mora_pm_get_lvp_preboot_threshold(float* v) { return forward(&MORACommander::pm_get_lvp_preboot_threshold, v); }
int mora_pm_set_lvp_preboot_threshold(float v) { return forward(&MORACommander::pm_set_lvp_preboot_threshold, v); }
int mora_pm_get_lvp_postboot_threshold(float* v) { return forward(&MORACommander::pm_get_lvp_postboot_threshold, v); }
int mora_pm_set_lvp_postboot_threshold(float v) { return forward(&MORACommander::pm_set_lvp_postboot_threshold, v); }
int mora_pm_reset_lvp_threshold(void) { return forward(&MORACommander::pm_reset_lvp_threshold); }
int mora_pm_lvp_preboot_enable(void) { return forward(&MORACommander::pm_lvp_preboot_enable, true); }
int mora_pm_lvp_preboot_disable(void) { return forward(&MORACommander::pm_lvp_preboot_enable, false); }
int mora_pm_lvp_postboot_enable(void) { return forward(&MORACommander::pm_lvp_postboot_enable, true); }
int mora_pm_lvp_postboot_disable(void) { return forward(&MORACommander::pm_lvp_postboot_enable, false); }
int mora_pm_lvp_preboot_get_status(char* on) { return forward(&MORACommander::pm_lvp_preboot_get_status, on); }
int mora_pm_lvp_postboot_get_status(char* on) { return forward(&MORACommander::pm_lvp_postboot_get_status, on); }
// Here enable and disable are two separate commander operations without a flag, so a change to one
// does not reach the other.
int mora_pm_force_shutdown_enable(void) { return forward(&MORACommander::pm_force_shutdown_enable); }
int mora_pm_force_shutdown_disable(void) { return forward(&MORACommander::pm_force_shutdown_disable); }
int mora_pm_get_force_shutdown_status(char* on) { return forward(&MORACommander::pm_get_force_shutdown_status, on); }
int mora_pm_set_force_shutdown_delay(unsigned int d) { return forward(&MORACommander::pm_set_force_shutdown_delay, d); }
int mora_pm_get_force_shutdown_delay(unsigned int* d) { return forward(&MORACommander::pm_get_force_shutdown_delay, d); }

// real-time clock, wake alarm, watchdog
int mora_alarm_get_real_time(mora_alarm_real_time_t* t) { return forward(&MORACommander::alarm_get_real_time, t); }
int mora_alarm_set_real_time(mora_alarm_real_time_t t) { return forward(&MORACommander::alarm_set_real_time, t); }
int mora_alarm_get_wakeup_time(mora_alarm_wakeup_time_t* t) { return forward(&MORACommander::alarm_get_wakeup_time, t); }
int mora_alarm_set_wakeup_time(mora_alarm_wakeup_time_t t) { return forward(&MORACommander::alarm_set_wakeup_time, t); }
int mora_alarm_get_wakeup_mode(mora_alarm_mode* m) { return forward(&MORACommander::alarm_get_wakeup_mode, m); }
int mora_alarm_set_wakeup_mode(mora_alarm_mode m) { return forward(&MORACommander::alarm_set_wakeup_mode, m); }
int mora_alarm_wakeup_enable(void) { return forward(&MORACommander::alarm_wakeup_enable, true); }
int mora_alarm_wakeup_disable(void) { return forward(&MORACommander::alarm_wakeup_enable, false); }
int mora_alarm_get_wakeup_status(char* on) { return forward(&MORACommander::alarm_get_wakeup_status, on); }
int mora_watchdog_enable(void) { return forward(&MORACommander::watchdog_enable, true); }
int mora_watchdog_disable(void) { return forward(&MORACommander::watchdog_enable, false); }
int mora_watchdog_trigger(void) { return forward(&MORACommander::watchdog_trigger); }
int mora_watchdog_get_time(unsigned short* p) { return forward(&MORACommander::watchdog_get_time, p); }
int mora_watchdog_set_time(unsigned short p) { return forward(&MORACommander::watchdog_set_time, p); }
int mora_watchdog_get_current_time(unsigned short* r) { return forward(&MORACommander::watchdog_get_current_time, r); }

// peripherals
int mora_peripheral_control_available(mora_peripheral_control_type type, char* available) {
    return forward(&MORACommander::peripheral_control_available, type, available);
}
int mora_peripheral_power_on(mora_peripheral_power_id id) { return forward(&MORACommander::peripheral_power_on, id, true); }
int mora_peripheral_power_off(mora_peripheral_power_id id) { return forward(&MORACommander::peripheral_power_on, id, false); }
int mora_peripheral_get_power_status(mora_peripheral_power_id id, char* on) {
    return forward(&MORACommander::peripheral_get_power_status, id, on);
}
int mora_peripheral_wwan_wakeup_enable(void) { return forward(&MORACommander::peripheral_wwan_wakeup_enable, true); }
int mora_peripheral_wwan_wakeup_disable(void) { return forward(&MORACommander::peripheral_wwan_wakeup_enable, false); }
int mora_peripheral_get_wwan_wakeup_status(char* on) {
    return forward(&MORACommander::peripheral_get_wwan_wakeup_status, on);
}
int mora_peripheral_get_sim(mora_peripheral_sim_id* sim) { return forward(&MORACommander::peripheral_get_sim, sim); }
int mora_peripheral_set_sim(mora_peripheral_sim_id sim) { return forward(&MORACommander::peripheral_set_sim, sim); }
int mora_peripheral_get_rearview(mora_peripheral_rearview_id* s) { return forward(&MORACommander::peripheral_get_rearview, s); }
int mora_peripheral_set_rearview(mora_peripheral_rearview_id s) { return forward(&MORACommander::peripheral_set_rearview, s); }
// A pair of separate operations again, unlike the wakeup pair above, which passes a flag.
int mora_peripheral_auto_rearview_enable(void) { return forward(&MORACommander::peripheral_auto_rearview_enable); }
int mora_peripheral_auto_rearview_disable(void) { return forward(&MORACommander::peripheral_auto_rearview_disable); }
int mora_peripheral_get_auto_rearview_status(char* on) {
    return forward(&MORACommander::peripheral_get_auto_rearview_status, on);
}
int mora_peripheral_get_voice_input(mora_peripheral_voice_input* input) {
    // The first argument picks what happens when the port lock stays busy. Reads of a state pass
    // timeout, writes pass busy and the two pin counts pass go_on; a new function should follow
    // its kind.
    return frame::ioport(WhenBusy::timeout, MORA_OK, [=](MORAIOPortCommander& io) {
        int value = 0;
        // The backend fills an int, not the enum, so a local takes the value. A null input is
        // passed on as null, which leaves the answer for that case to the backend.
        int rc = io.peripheral_get_voice_input(input ? &value : nullptr);
        // The caller's variable is written only on success and keeps its old value after an error.
        if (rc == MORA_OK && input)
            *input = mora_peripheral_voice_input(value);
        return rc;
    });
}
int mora_peripheral_set_voice_input(mora_peripheral_voice_input input) {
    return frame::ioport(WhenBusy::busy, MORA_OK,
                         [=](MORAIOPortCommander& io) { return io.peripheral_set_voice_input(int(input)); });
}
// The arguments have no names because they are not looked at: the outputs stay untouched, and a
// null pointer gets the same answer as a valid one.
int mora_peripheral_get_comport_mode(mora_peripheral_comport_modes*, bool*) { return fixed(); }
int mora_peripheral_set_comport_mode(mora_peripheral_comport_modes, bool) { return fixed(); }
int mora_peripheral_get_gps_antenna_status(char*) { return fixed(); }

// motion and pressure sensors
int mora_gsensor_available(char* present) { return forward(&MORACommander::gsensor_available, present); }
int mora_gsensor_enable(void) { return forward(&MORACommander::gsensor_enable, true); }
int mora_gsensor_disable(void) { return forward(&MORACommander::gsensor_enable, false); }
int mora_gsensor_get_status(char* on) { return forward(&MORACommander::gsensor_get_status, on); }
int mora_gsensor_read(mora_gsensor_value_t* value) { return forward(&MORACommander::gsensor_read, value); }
int mora_gsensor_get_resolution(mora_gsensor_res* r) { return forward(&MORACommander::gsensor_get_resolution, r); }
int mora_gsensor_set_resolution(mora_gsensor_res r) { return forward(&MORACommander::gsensor_set_resolution, r); }
int mora_gsensor_wakeup_enable(void) { return forward(&MORACommander::gsensor_wakeup_enable, true); }
int mora_gsensor_wakeup_disable(void) { return forward(&MORACommander::gsensor_wakeup_enable, false); }
int mora_gsensor_get_wakeup_status(char* on) { return forward(&MORACommander::gsensor_get_wakeup_status, on); }
int mora_gsensor_get_wakeup_threshold(int* t) { return forward(&MORACommander::gsensor_get_wakeup_threshold, t); }
int mora_gsensor_set_wakeup_threshold(int t) { return forward(&MORACommander::gsensor_set_wakeup_threshold, t); }
// Follows the same registration rules as the power-off events. The event is sent for each alarm
// sample taken while capture is on: "[GI:FFFF00010000]" stores x = -1, y = 1, z = 0 and then
// signals. Samples that arrive before an event is registered are still stored.
int mora_gsensor_set_alarm_event(void* h) { return forward(&MORACommander::gsensor_set_alarm_event, h); }
int mora_gsensor_get_alarm_threshold(int* t) { return forward(&MORACommander::gsensor_get_alarm_threshold, t); }
int mora_gsensor_set_alarm_threshold(int t) { return forward(&MORACommander::gsensor_set_alarm_threshold, t); }
int mora_gsensor_get_alarm_data(mora_gsensor_value_t* v) { return forward(&MORACommander::gsensor_get_alarm_data, v); }
int mora_gsensor_get_arlarm(char* on) { return forward(&MORACommander::gsensor_get_arlarm, on); }
int mora_gsensor_set_arlarm(char on) { return forward(&MORACommander::gsensor_set_arlarm, on); }
int mora_psensor_available(char* present) { return forward(&MORACommander::psensor_available, present); }
int mora_psensor_enable(void) { return forward(&MORACommander::psensor_enable, true); }
int mora_psensor_disable(void) { return forward(&MORACommander::psensor_enable, false); }
int mora_psensor_get_status(char* on) { return forward(&MORACommander::psensor_get_status, on); }
int mora_psensor_get_pressure(int* pressure) { return forward(&MORACommander::psensor_get_pressure, pressure); }

// digital I/O
int mora_dio_get_input_number(char* count) {
    return frame::ioport(WhenBusy::go_on, MORA_OK, [=](MORAIOPortCommander& io) { return io.dio_get_input_number(count); });
}
int mora_dio_get_output_number(char* count) {
    return frame::ioport(WhenBusy::go_on, MORA_OK, [=](MORAIOPortCommander& io) { return io.dio_get_output_number(count); });
}
int mora_dio_read_input(mora_dio_pin_id pin, char* level) {
    return frame::ioport(WhenBusy::timeout, MORA_OK, [=](MORAIOPortCommander& io) { return io.dio_read_input(pin, level); });
}
int mora_dio_write_output(mora_dio_pin_id pin, char level) {
    return frame::ioport(WhenBusy::busy, MORA_OK, [=](MORAIOPortCommander& io) { return io.dio_write_output(pin, level); });
}
int mora_dio_read_output(mora_dio_pin_id pin, char* level) {
    return frame::ioport(WhenBusy::timeout, MORA_OK, [=](MORAIOPortCommander& io) { return io.dio_read_output(pin, level); });
}
// Goes through the commander, not the port backend that serves the single-pin read. It therefore
// depends on the controller link, which a second process using the library does not open.
int mora_dio_read_input_multiple(unsigned int* levels) { return forward(&MORACommander::dio_read_input_multiple, levels); }
int mora_dio_get_di_wakeup_status(mora_dio_pin_id, char*) { return fixed(); }
int mora_dio_di_wakeup_enable(mora_dio_pin_id) { return fixed(); }
int mora_dio_di_wakeup_disable(mora_dio_pin_id) { return fixed(); }
int mora_dio_get_input_type(mora_dio_input_type*) { return fixed(); }
int mora_dio_set_input_type(mora_dio_input_type) { return fixed(); }
int mora_dio_get_pin_input_type(mora_dio_pin_id, mora_dio_input_type*) { return fixed(); }
int mora_dio_set_pin_input_type(mora_dio_pin_id, mora_dio_input_type) { return fixed(); }
int mora_dio_get_reference_voltage(float*) { return fixed(); }
int mora_dio_set_reference_voltage(float) { return fixed(); }

// Power-over-Ethernet
int mora_pse_get_working_status(unsigned int port, mora_pse_working_status* status) {
    return forward(&MORACommander::pse_get_working_status, port, status);
}
int mora_pse_get_classification_status(unsigned int port, mora_pse_classification* cls) {
    return forward(&MORACommander::pse_get_classification_status, port, cls);
}
int mora_pse_get_power_status(unsigned int port, char* on) { return forward(&MORACommander::pse_get_power_status, port, on); }
int mora_pse_reset(unsigned int port) { return forward(&MORACommander::pse_reset, port); }

// temperatures
int mora_sensor_read_system_temperature1(char* celsius) {
    // The result of the null check is handed to frame::ioport() instead of being returned here, so
    // that function settles which error wins when the state is bad as well.
    return frame::ioport(WhenBusy::timeout, celsius ? MORA_OK : MORA_ERR_INVALID_PARAMETER,
                         [=](MORAIOPortCommander& io) { return io.sensor_sensor_read_system_temperature1(celsius); });
}
int mora_sensor_read_cpu_temperature(char* celsius) {
    return frame::ioport(WhenBusy::timeout, celsius ? MORA_OK : MORA_ERR_INVALID_PARAMETER,
                         [=](MORAIOPortCommander& io) { return io.sensor_read_cpu_temperature(celsius); });
}

// families this platform does not have
int mora_battery_get_status(char*) { return fixed(); }
int mora_battery_get_start_charge_threshold(float*) { return fixed(); }
int mora_battery_set_start_charge_threshold(float) { return fixed(); }
int mora_battery_get_state_of_charge(int*) { return fixed(); }
int mora_battery_get_time_to_empty(int*) { return fixed(); }
int mora_battery_get_temperature(float*) { return fixed(); }
int mora_battery_get_voltage(int*) { return fixed(); }
int mora_battery_get_average_current(int*) { return fixed(); }
int mora_speedcounter_get_counter(int*) { return fixed(); }
int mora_speedcounter_reset_counter(void) { return fixed(); }
int mora_speedcounter_get_and_reset_counter(int*) { return fixed(); }
int mora_cradle_get_status(char*) { return fixed(); }
int mora_cradle_set_led_brightness(unsigned char) { return fixed(); }
int mora_cradle_get_led_brightness(unsigned char*) { return fixed(); }
int mora_cradle_set_keycode_us(mora_cradle_funkey_id, unsigned int) { return fixed(); }
int mora_cradle_get_keycode_us(mora_cradle_funkey_id, unsigned int*) { return fixed(); }
int mora_cradle_set_keycode_hid(mora_cradle_funkey_id, unsigned int) { return fixed(); }
int mora_cradle_get_keycode_hid(mora_cradle_funkey_id, unsigned int*) { return fixed(); }
int mora_hotkey_set_keycode(int, int) { return fixed(); }
int mora_hotkey_get_keycode(int, int*) { return fixed(); }
int mora_hotkey_set_brightness(int) { return fixed(); }
int mora_hotkey_get_brightness(int*) { return fixed(); }

}  // extern "C"

// Exported under C++ names.
int mora_psensor_get_temperature(float* celsius) { return forward(&MORACommander::psensor_get_temperature, celsius); }
int mora_peripheral_reset_usb() { return forward(&MORACommander::peripheral_reset_usb); }
int mora_dio_get_oc_status(mora_over_current_pin_id, char*) { return fixed(); }
int mora_dio_get_oc_count(mora_over_current_pin_id, int*) { return fixed(); }
int mora_dio_clear_oc_count(mora_over_current_pin_id) { return fixed(); }
int mora_dio_save_default() { return fixed(); }
// Unlike the functions around it, this one and the next skip the state check and answer
// MORA_ERR_NOT_SUPPORTED even without a session.
int mora_dio_set_12v_output(char) { return MORA_ERR_NOT_SUPPORTED; }
int mora_dio_get_12v_output(char*) { return MORA_ERR_NOT_SUPPORTED; }
