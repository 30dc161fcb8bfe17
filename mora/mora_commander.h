// SPDX-License-Identifier: MIT
// MORACommander: the commander interface of the platform-control library.
// Every operation answers MORA_ERR_NOT_SUPPORTED; a concrete commander
// overrides what its transport implements.
#ifndef MORA_COMMANDER_H
#define MORA_COMMANDER_H

#include "mora.h"
#include "os_mutex.h"

// Lets a caller drive the platform through one pointer type whatever transport lies behind it,
// since the operations are virtual and a commander overrides those it can carry out. Results
// travel through pointer arguments and the int return is the status, so the status has to be read
// before the outputs. The base holds what commanders share, the session flag and the command lock,
// and leaves their use to the overrides. The lock is created in the constructor and freed in the
// destructor, so it outlasts a single init() and deinit() cycle.
class MORACommander {
public:
    // Opens the process-wide command lock; throws int -1 when it cannot.
    MORACommander();
    // Virtual so that deleting a commander through a MORACommander pointer runs the derived
    // destructor first and then frees the lock.
    virtual ~MORACommander();
    // The object owns command_lock through a raw pointer. A member-wise copy would share that
    // pointer, and both destructors would delete the same OSMutex.
    MORACommander(const MORACommander&) = delete;
    // Assignment would also drop the target's own lock without freeing it.
    MORACommander& operator=(const MORACommander&) = delete;

    // session
    virtual int init();
    // An overload of init(), so a derived class that declares just one of them hides the other for
    // calls made through the derived type. A using declaration brings it back; calls through
    // MORACommander see both.
    virtual int init(char* path);
    virtual int deinit();

    // system information and firmware
    virtual int get_platform_name(char* name);
    // No buffer length is passed in the string getters, so the caller must know the longest answer
    // of the commander in use and provide room for it and its terminator.
    virtual int get_device_serial_number(char* serial);
    virtual int get_pcb_version(char* version);
    virtual int get_cpu_serial_number(char* serial);
    virtual int firwmare_get_version(char* version);
    virtual int firmware_load_default();
    virtual int firmware_save_default();
    virtual int firmware_reset();

    // power management
    virtual int pm_power_off();
    virtual int pm_set_power_off_alarm(char on);
    virtual int pm_get_power_off_alarm_status(char* on);
    virtual int pm_get_ignition_mode(mora_ignition_mode* mode);
    virtual int pm_set_ignition_mode(mora_ignition_mode mode);
    virtual int pm_get_ignition_status(char* on);
    virtual int pm_ignition_wakeup_enable(bool enable);
    virtual int pm_get_ignition_wakeup_status(char* on);
    // The void* is an opaque event handle. Its type is not checked by the compiler, so any object
    // pointer passed by mistake compiles.
    virtual int pm_set_ignition_poweroff_event(void* event_handle);
    virtual int pm_get_shutdown_mask(mora_pm_shutdown_mask mask, char* on);
    virtual int pm_set_shutdown_mask(mora_pm_shutdown_mask mask, char on);
    virtual int pm_get_voltage(float* volts);
    virtual int pm_get_alive_mode(char* on);
    virtual int pm_set_alive_mode(char on);
    virtual int pm_get_at_mode(char* on);
    virtual int pm_set_at_mode(char on);
    virtual int pm_get_event_delay(mora_pm_event event, unsigned int* delay);
    virtual int pm_set_event_delay(mora_pm_event event, unsigned int delay);
    virtual int pm_get_last_wakeup_source(mora_pm_wakeup_type* source);
    virtual int pm_set_power_mode(char mode);
    virtual int pm_get_power_mode(char* mode);
    virtual int pm_get_power_status(char* status);
    // Three separate outputs of the same type, so arguments given in the wrong order compile
    // without a warning. The serial implementation in lvp.cpp refuses the call unless all three
    // pointers are present, even if the caller wants one value.
    virtual int pm_get_lvp_range(float* a, float* b, float* c);
    virtual int pm_get_lvp_preboot_threshold(float* volts);
    // The serial implementation sends the threshold as an integer count, so a value read back can
    // differ slightly from the one set. Compare the two with a tolerance, not with ==.
    virtual int pm_set_lvp_preboot_threshold(float volts);
    virtual int pm_get_lvp_postboot_threshold(float* volts);
    virtual int pm_set_lvp_postboot_threshold(float volts);
    virtual int pm_reset_lvp_threshold();
    virtual int pm_lvp_preboot_enable(bool enable);
    virtual int pm_lvp_postboot_enable(bool enable);
    virtual int pm_lvp_preboot_get_status(char* on);
    virtual int pm_lvp_postboot_get_status(char* on);
    virtual int pm_set_lvp_poweroff_event(void* event_handle);
    virtual int pm_force_shutdown_enable();
    virtual int pm_force_shutdown_disable();
    virtual int pm_get_force_shutdown_status(char* on);
    virtual int pm_get_force_shutdown_delay(unsigned int* delay);
    virtual int pm_set_force_shutdown_delay(unsigned int delay);

    // real-time clock and wake alarm
    virtual int alarm_get_real_time(mora_alarm_real_time_t* time);
    // The structure is passed by value while the getter fills one through a pointer, so an
    // override may adjust its copy without changing the caller's.
    virtual int alarm_set_real_time(mora_alarm_real_time_t time);
    virtual int alarm_get_wakeup_time(mora_alarm_wakeup_time_t* time);
    virtual int alarm_set_wakeup_time(mora_alarm_wakeup_time_t time);
    virtual int alarm_get_wakeup_mode(mora_alarm_mode* mode);
    virtual int alarm_set_wakeup_mode(mora_alarm_mode mode);
    virtual int alarm_wakeup_enable(bool enable);
    virtual int alarm_get_wakeup_status(char* on);

    // watchdog
    virtual int watchdog_enable(bool enable);
    virtual int watchdog_get_status(char* on);
    virtual int watchdog_trigger();
    virtual int watchdog_get_time(unsigned short* period);
    // The period is an unsigned short, so a larger value is cut down before an override can refuse
    // it: with 16 bits, 70000 arrives as 4464. Range checks on wider values belong in the caller.
    virtual int watchdog_set_time(unsigned short period);
    virtual int watchdog_get_current_time(unsigned short* remaining);

    // peripherals
    virtual int peripheral_control_available(mora_peripheral_control_type type, char* available);
    virtual int peripheral_power_on(mora_peripheral_power_id id, bool on);
    virtual int peripheral_get_power_status(mora_peripheral_power_id id, char* on);
    virtual int peripheral_wwan_wakeup_enable(bool enable);
    virtual int peripheral_get_wwan_wakeup_status(char* on);
    virtual int peripheral_get_sim(mora_peripheral_sim_id* sim);
    virtual int peripheral_set_sim(mora_peripheral_sim_id sim);
    virtual int peripheral_get_rearview(mora_peripheral_rearview_id* source);
    virtual int peripheral_set_rearview(mora_peripheral_rearview_id source);
    virtual int peripheral_auto_rearview_enable();
    virtual int peripheral_auto_rearview_disable();
    virtual int peripheral_get_auto_rearview_status(char* on);
    // Mode and termination are reported together and set together. To change one alone, read both
    // first and pass the other back as it was.
    virtual int peripheral_get_comport_mode(mora_peripheral_comport_modes* mode, bool* termination);
    virtual int peripheral_set_comport_mode(mora_peripheral_comport_modes mode, bool termination);
    virtual int peripheral_get_voice_input(mora_peripheral_voice_input* input);
    virtual int peripheral_set_voice_input(mora_peripheral_voice_input input);
    virtual int peripheral_get_gps_antenna_status(char* status);
    virtual int peripheral_reset_usb();

    // motion sensor (g-sensor)
    virtual int gsensor_available(char* present);
    virtual int gsensor_enable(bool enable);
    virtual int gsensor_get_status(char* on);
    virtual int gsensor_read(mora_gsensor_value_t* value);
    virtual int gsensor_get_resolution(mora_gsensor_res* resolution);
    virtual int gsensor_set_resolution(mora_gsensor_res resolution);
    virtual int gsensor_wakeup_enable(bool enable);
    virtual int gsensor_get_wakeup_status(char* on);
    virtual int gsensor_get_wakeup_threshold(int* threshold);
    virtual int gsensor_set_wakeup_threshold(int threshold);
    virtual int gsensor_set_alarm_event(void* event_handle);
    virtual int gsensor_get_alarm_threshold(int* threshold);
    virtual int gsensor_set_alarm_threshold(int threshold);
    virtual int gsensor_get_alarm_data(mora_gsensor_value_t* value);
    virtual int gsensor_get_arlarm(char* on);
    virtual int gsensor_set_arlarm(char on);

    // pressure sensor
    virtual int psensor_available(char* present);
    virtual int psensor_enable(bool enable);
    virtual int psensor_get_status(char* on);
    virtual int psensor_get_pressure(int* pressure);
    virtual int psensor_get_temperature(float* celsius);

    // digital I/O
    virtual int dio_get_input_number(char* count);
    virtual int dio_get_output_number(char* count);
    // In the port I/O implementation the level is the number 0 or 1 held in a char, not a digit
    // character, so convert it to int before printing.
    virtual int dio_read_input(mora_dio_pin_id pin, char* level);
    virtual int dio_read_input_multiple(unsigned int* levels);
    // The port I/O implementation refuses a level other than 0 or 1, so "any non-zero is high"
    // does not hold: 2 is an error there.
    virtual int dio_write_output(mora_dio_pin_id pin, char level);
    virtual int dio_read_output(mora_dio_pin_id pin, char* level);
    virtual int dio_get_di_wakeup_status(mora_dio_pin_id pin, char* on);
    virtual int dio_di_wakeup_enable(mora_dio_pin_id pin, bool enable);
    virtual int dio_get_input_type(mora_dio_input_type* type);
    virtual int dio_set_input_type(mora_dio_input_type type);
    virtual int dio_get_pin_input_type(mora_dio_pin_id pin, mora_dio_input_type* type);
    virtual int dio_set_pin_input_type(mora_dio_pin_id pin, mora_dio_input_type type);
    virtual int dio_get_reference_voltage(float* volts);
    virtual int dio_set_reference_voltage(float volts);
    virtual int dio_get_oc_status(mora_over_current_pin_id pin, char* on);
    virtual int dio_get_oc_count(mora_over_current_pin_id pin, int* count);
    virtual int dio_clear_oc_count(mora_over_current_pin_id pin);
    virtual int dio_save_default();

    // battery
    virtual int battery_get_status(char* status);
    virtual int battery_get_start_charge_threshold(float* threshold);
    virtual int battery_set_start_charge_threshold(float threshold);
    virtual int battery_get_state_of_charge(int* percent);
    virtual int battery_get_time_to_empty(int* minutes);
    virtual int battery_get_temperature(float* celsius);
    // An int in millivolts, where pm_get_voltage() gives a float in volts: 12500 here corresponds
    // to 12.5 there. The two need scaling before they are compared.
    virtual int battery_get_voltage(int* millivolts);
    virtual int battery_get_average_current(int* milliamperes);

    // speed counter
    virtual int speedcounter_get_counter(int* count);
    virtual int speedcounter_reset_counter();
    virtual int speedcounter_get_and_reset_counter(int* count);

    // cradle
    virtual int cradle_set_led_brightness(unsigned char level);
    virtual int cradle_get_led_brightness(unsigned char* level);
    virtual int cradle_set_keycode_us(mora_cradle_funkey_id key, unsigned int code);
    virtual int cradle_get_keycode_us(mora_cradle_funkey_id key, unsigned int* code);
    virtual int cradle_set_keycode_hid(mora_cradle_funkey_id key, unsigned int code);
    virtual int cradle_get_keycode_hid(mora_cradle_funkey_id key, unsigned int* code);

    // storage
    virtual int storage_read(unsigned int address, unsigned char* data, unsigned int length, unsigned int* done);
    // data is not const although it is the source, so a caller with const bytes needs a copy or a
    // cast. done is separate from the status because a transfer can be described by both a result
    // and a length.
    virtual int storage_write(unsigned int address, unsigned char* data, unsigned int length, unsigned int* done);
    virtual int storage_read_byte(unsigned int address, unsigned char* value);
    virtual int storage_write_byte(unsigned int address, unsigned char value);

    // hot keys
    virtual int hotkey_set_keycode(int key, int code);
    virtual int hotkey_get_keycode(int key, int* code);
    virtual int hotkey_set_brightness(int level);
    virtual int hotkey_get_brightness(int* level);

    // Power-over-Ethernet
    virtual int pse_get_working_status(unsigned int port, mora_pse_working_status* status);
    virtual int pse_get_classification_status(unsigned int port, mora_pse_classification* cls);
    virtual int pse_get_power_status(unsigned int port, char* on);
    // Adding, removing or reordering virtual functions changes the vtable layout, so commanders
    // and their callers have to be rebuilt together after such an edit.
    virtual int pse_reset(unsigned int port);

    // Set by a successful init(), cleared by deinit().
    bool initialized;
    // "Global\Qel MORA library": serialises controller exchanges between
    // threads and processes. Not re-entrant.
    OSMutex* command_lock;
};

// Name of the command lock.
constexpr const char* kMoraCommandLockName = "Global\\Qel MORA library";
// The library's named locks may be taken only by those who may use the
// system controller: the group of its device.
constexpr const char* kMoraLockPeersDevice = "/dev/ttyS0";

#endif
