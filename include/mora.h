/* SPDX-License-Identifier: MIT */
/*
 * mora.h - platform-control library (libmora.so.4).
 *
 * The library talks to the box's system controller over its internal serial
 * line (power sequencing, ignition, low-voltage protection, real-time clock
 * and wake alarm, watchdog, peripheral power, SIM and rear-view selection,
 * motion and pressure sensors, Power-over-Ethernet ports) and serves a few
 * board functions itself by direct port I/O (digital inputs and outputs, the
 * voice-input selector, temperatures, the user EEPROM).
 *
 * Every function returns a status code (MORA_OK on success) and delivers
 * results through caller-supplied pointers. One session exists per process:
 * mora_init() opens it, mora_deinit() closes it. mora_init() and
 * mora_deinit() must not run concurrently with any other call; between them
 * every function may be called from any number of threads. Only one process
 * at a time reaches the controller; a second process that opens the library
 * gets MORA_ERR_OPEN_FAILED and may still use the direct port-I/O functions.
 *
 * Flag outputs are char and receive 0 or 1. Event handles are OSEventHandle
 * records (os_event_handle.h), passed as void *.
 */
#ifndef MORA_H
#define MORA_H

#include <stdbool.h>
#include <stdint.h>

#include "os_event_handle.h"

#if defined(__GNUC__)
#define MORA_API __attribute__((visibility("default")))
#else
#define MORA_API
#endif

/* ---- status codes ------------------------------------------------------ */

#define MORA_OK                         0x00000000
#define MORA_ERR_INVALID_PARAMETER      0x00000001 /* a required pointer is null */
#define MORA_ERR_OUT_OF_RANGE           0x00000002 /* index, mode, value, address or length out of range */
#define MORA_ERR_NOT_SUPPORTED          0x00000003 /* not provided on this platform */
#define MORA_ERR_NOT_INITIALIZED        0x00000005 /* no session, or the controller link is not ready */
#define MORA_ERR_API_MODE               0x00000010 /* mora_api_mode is 1; port I/O not permitted */
#define MORA_ERR_ALREADY_INITIALIZED    0x00000011 /* a session is already open */
#define MORA_ERR_OPEN_FAILED            0x01000001 /* device, lock or port-I/O privilege unavailable */
#define MORA_ERR_NO_DATA                0x01000003 /* nothing to read (internal; CPU thermal device closed) */
#define MORA_ERR_BUSY                   0x01000004 /* lock not obtained, transmit buffer full, controller busy */
#define MORA_ERR_COMMAND_ERROR          0x01000005 /* the controller refused the command twice */
#define MORA_ERR_INVALID_REPLY          0x01000006 /* the reply does not have the expected form */
#define MORA_ERR_COMMAND_REJECTED       0x01000007 /* the controller rejected the command */
#define MORA_ERR_TIMEOUT                0x01000008 /* no reply, or an I/O lock or bus transfer timed out */
#define MORA_ERR_COMMAND_FAILED         0x01000009 /* the controller could not carry the command out */
#define MORA_ERR_GSENSOR_ABSENT         0x0100000B /* no motion sensor */
#define MORA_ERR_INVALID_STATUS         0x0100000C /* a status character in the reply is unknown */
#define MORA_ERR_GSENSOR_INVALID_DATA   0x0100000D /* the motion sensor has no valid reading */
#define MORA_ERR_UNKNOWN_ERROR          0x0100000E /* any other controller error */
#define MORA_ERR_PSENSOR_INVALID_DATA   0x0100000F /* the pressure sensor has no valid reading */
#define MORA_ERR_PSENSOR_ABSENT         0x01000010 /* no pressure sensor */
#define MORA_ERR_BUS_ERROR              0x01000011 /* an SMBus transaction failed */
#define MORA_ERR_NO_ALARM_DATA          0x01000012 /* no motion alarm sample queued */

/* ---- enumerations ------------------------------------------------------ */

/* Every enumeration is a 32-bit integer whatever the compiler's enum
 * options: the last enumerator of each fixes the width. Types without named
 * values take any integer the controller understands (cast it). */
#define MORA_ENUM_WIDTH 0x7FFFFFFF

typedef enum {
    MORA_IGNITION_MODE_0 = 0, /* controller ignition mode 1 */
    MORA_IGNITION_MODE_1 = 1, /* controller ignition mode 2 */
    MORA_IGNITION_MODE_WIDTH_ = MORA_ENUM_WIDTH
} mora_ignition_mode;

typedef enum {
    MORA_PM_SHUTDOWN_MASK_0 = 0,
    MORA_PM_SHUTDOWN_MASK_1 = 1,
    MORA_PM_SHUTDOWN_MASK_WIDTH_ = MORA_ENUM_WIDTH
} mora_pm_shutdown_mask;

/* Sent to the controller as one decimal digit. */
typedef enum {
    MORA_PM_EVENT_WIDTH_ = MORA_ENUM_WIDTH
} mora_pm_event;

/* Last wake-up source; 4, 5, 7 and 8 do not occur. */
typedef enum {
    MORA_PM_WAKEUP_TYPE_0 = 0,
    MORA_PM_WAKEUP_TYPE_1 = 1,
    MORA_PM_WAKEUP_TYPE_2 = 2,
    MORA_PM_WAKEUP_TYPE_3 = 3,
    MORA_PM_WAKEUP_TYPE_6 = 6,
    MORA_PM_WAKEUP_TYPE_9 = 9,
    MORA_PM_WAKEUP_TYPE_10 = 10,
    MORA_PM_WAKEUP_TYPE_11 = 11,
    MORA_PM_WAKEUP_TYPE_12 = 12,
    MORA_PM_WAKEUP_TYPE_13 = 13,
    MORA_PM_WAKEUP_TYPE_WIDTH_ = MORA_ENUM_WIDTH
} mora_pm_wakeup_type;

/* Which fields of the wake alarm must match. */
typedef enum {
    MORA_ALARM_MODE_NONE = -1,
    MORA_ALARM_MODE_MINUTE = 0,
    MORA_ALARM_MODE_HOUR_MINUTE = 1,
    MORA_ALARM_MODE_DAY_HOUR_MINUTE = 2,
    MORA_ALARM_MODE_WIDTH_ = MORA_ENUM_WIDTH
} mora_alarm_mode;

/* The three switchable peripherals. */
typedef enum {
    MORA_PERIPHERAL_POWER_0 = 0,
    MORA_PERIPHERAL_POWER_1 = 1,
    MORA_PERIPHERAL_POWER_2 = 2,
    MORA_PERIPHERAL_POWER_WIDTH_ = MORA_ENUM_WIDTH
} mora_peripheral_power_id;

/* What mora_peripheral_control_available() asks about. */
typedef enum {
    MORA_PERIPHERAL_CONTROL_POWER_0 = 0,
    MORA_PERIPHERAL_CONTROL_POWER_1 = 1,
    MORA_PERIPHERAL_CONTROL_POWER_2 = 2,
    MORA_PERIPHERAL_CONTROL_SIM = 3,
    MORA_PERIPHERAL_CONTROL_4 = 4,
    MORA_PERIPHERAL_CONTROL_5 = 5,
    MORA_PERIPHERAL_CONTROL_WIDTH_ = MORA_ENUM_WIDTH
} mora_peripheral_control_type;

typedef enum {
    MORA_PERIPHERAL_SIM_0 = 0,
    MORA_PERIPHERAL_SIM_1 = 1,
    MORA_PERIPHERAL_SIM_WIDTH_ = MORA_ENUM_WIDTH
} mora_peripheral_sim_id;

typedef enum {
    MORA_PERIPHERAL_REARVIEW_0 = 0,
    MORA_PERIPHERAL_REARVIEW_1 = 1,
    MORA_PERIPHERAL_REARVIEW_WIDTH_ = MORA_ENUM_WIDTH
} mora_peripheral_rearview_id;

typedef enum {
    MORA_PERIPHERAL_COMPORT_MODES_WIDTH_ = MORA_ENUM_WIDTH
} mora_peripheral_comport_modes;

typedef enum {
    MORA_PERIPHERAL_VOICE_INPUT_0 = 0,
    MORA_PERIPHERAL_VOICE_INPUT_1 = 1,
    MORA_PERIPHERAL_VOICE_INPUT_2 = 2,
    MORA_PERIPHERAL_VOICE_INPUT_WIDTH_ = MORA_ENUM_WIDTH
} mora_peripheral_voice_input;

/* Resolution code, passed to the controller as two hexadecimal digits. */
typedef enum {
    MORA_GSENSOR_RES_WIDTH_ = MORA_ENUM_WIDTH
} mora_gsensor_res;

typedef enum {
    MORA_DIO_PIN_0 = 0,
    MORA_DIO_PIN_1 = 1,
    MORA_DIO_PIN_2 = 2,
    MORA_DIO_PIN_3 = 3,
    MORA_DIO_PIN_WIDTH_ = MORA_ENUM_WIDTH
} mora_dio_pin_id;

typedef enum {
    MORA_DIO_INPUT_TYPE_WIDTH_ = MORA_ENUM_WIDTH
} mora_dio_input_type;

typedef enum {
    MORA_OVER_CURRENT_PIN_WIDTH_ = MORA_ENUM_WIDTH
} mora_over_current_pin_id;

typedef enum {
    MORA_CRADLE_FUNKEY_WIDTH_ = MORA_ENUM_WIDTH
} mora_cradle_funkey_id;

/* Power-over-Ethernet port detection state. */
typedef enum {
    MORA_PSE_WORKING_STATUS_0 = 0,
    MORA_PSE_WORKING_STATUS_1 = 1,
    MORA_PSE_WORKING_STATUS_2 = 2,
    MORA_PSE_WORKING_STATUS_3 = 3,
    MORA_PSE_WORKING_STATUS_4 = 4,
    MORA_PSE_WORKING_STATUS_WIDTH_ = MORA_ENUM_WIDTH
} mora_pse_working_status;

/* Power-over-Ethernet port class. */
typedef enum {
    MORA_PSE_CLASS_0 = 0,
    MORA_PSE_CLASS_1 = 1,
    MORA_PSE_CLASS_2 = 2,
    MORA_PSE_CLASS_3 = 3,
    MORA_PSE_CLASS_4 = 4,
    MORA_PSE_CLASS_UNKNOWN = 1000,
    MORA_PSE_CLASS_CODE_7 = 1001,
    MORA_PSE_CLASS_WIDTH_ = MORA_ENUM_WIDTH
} mora_pse_classification;

/* ---- records ----------------------------------------------------------- */

/* Date and time of the controller's real-time clock. */
typedef struct {
    uint16_t year;    /* full year; setting accepts 2000 to 2099 */
    uint8_t month;    /* 1 to 12 */
    uint8_t day;      /* 1 to the month's length */
    uint8_t hour;     /* 0 to 23 */
    uint8_t minute;   /* 0 to 59 */
    uint8_t second;   /* 0 to 59 */
    uint8_t week_day; /* 0 to 6 */
} mora_alarm_real_time_t;

/* Weekly wake alarm; three bytes, passed by value. */
typedef struct {
    uint8_t week_day; /* 0 to 6 */
    uint8_t hour;     /* 0 to 23 */
    uint8_t minute;   /* 0 to 59 */
} mora_alarm_wakeup_time_t;

/* Acceleration in thousandths of g. */
typedef struct {
    int32_t x;
    int32_t y;
    int32_t z;
} mora_gsensor_value_t;

/* ---- session globals --------------------------------------------------- */

#ifdef __cplusplus
class MORACommander;
class MORAIOPortCommander;
class OSMutex;
extern "C" {
#else
typedef struct MORACommander MORACommander;
typedef struct MORAIOPortCommander MORAIOPortCommander;
typedef struct OSMutex OSMutex;
#endif

/* The session's controller commander; null while no session is open. */
extern MORA_API MORACommander *mora;
/* -1: no session; 0: session open; 1: no calls accepted (set only from
 * outside the library). */
extern MORA_API int mora_api_mode;
/* Direct port-I/O backend, created by the first call that needs it. */
extern MORA_API MORAIOPortCommander *mora_ioport;
/* Process-wide lock that serialises direct port I/O across processes. */
extern MORA_API OSMutex *ioport_op;

/* ---- session and system information ------------------------------------ */

MORA_API int mora_init(void);
MORA_API int mora_deinit(void);
MORA_API int mora_get_version(char *version); /* 24 bytes, "4.0.7.0" */
MORA_API int mora_get_platform_name(char *name); /* 16 bytes */
MORA_API int mora_firmware_get_version(char *version); /* 16 bytes, "001.023" */
MORA_API int mora_get_device_serial_number(char *serial);
MORA_API int mora_firmware_load_default(void);
MORA_API int mora_firmware_save_default(void);

/* ---- power management -------------------------------------------------- */

MORA_API int mora_pm_power_off(void);
MORA_API int mora_pm_power_off_alarm_enable(void);
MORA_API int mora_pm_power_off_alarm_disable(void);
MORA_API int mora_pm_get_power_off_alarm_status(char *on);
MORA_API int mora_pm_get_ignition_status(char *on);
MORA_API int mora_pm_ignition_wakeup_enable(void);
MORA_API int mora_pm_ignition_wakeup_disable(void);
MORA_API int mora_pm_get_ignition_wakeup_status(char *on);
MORA_API int mora_pm_set_ignition_poweroff_event(void *event_handle);
MORA_API int mora_pm_set_lvp_poweroff_event(void *event_handle);
MORA_API int mora_pm_get_shutdown_mask(mora_pm_shutdown_mask mask, char *on);
MORA_API int mora_pm_set_shutdown_mask(mora_pm_shutdown_mask mask, char on);
MORA_API int mora_pm_get_voltage(float *volts);
MORA_API int mora_pm_get_alive_mode(char *on);
MORA_API int mora_pm_set_alive_mode(char on);
MORA_API int mora_pm_get_at_mode(char *on);
MORA_API int mora_pm_set_at_mode(char on);
MORA_API int mora_pm_get_event_delay(mora_pm_event event, unsigned int *delay);
MORA_API int mora_pm_set_event_delay(mora_pm_event event, unsigned int delay);
MORA_API int mora_pm_get_last_wakeup_source(mora_pm_wakeup_type *source);
MORA_API int mora_pm_set_power_mode(char mode); /* 1 to 3 */
MORA_API int mora_pm_get_power_mode(char *mode);
MORA_API int mora_pm_get_power_status(char *status);
MORA_API int mora_pm_get_lvp_range(float *a, float *b, float *c);
MORA_API int mora_pm_get_lvp_preboot_threshold(float *volts);
MORA_API int mora_pm_set_lvp_preboot_threshold(float volts);
MORA_API int mora_pm_get_lvp_postboot_threshold(float *volts);
MORA_API int mora_pm_set_lvp_postboot_threshold(float volts);
MORA_API int mora_pm_reset_lvp_threshold(void);
MORA_API int mora_pm_lvp_preboot_enable(void);
MORA_API int mora_pm_lvp_preboot_disable(void);
MORA_API int mora_pm_lvp_postboot_enable(void);
MORA_API int mora_pm_lvp_postboot_disable(void);
MORA_API int mora_pm_lvp_preboot_get_status(char *on);
MORA_API int mora_pm_lvp_postboot_get_status(char *on);
MORA_API int mora_pm_force_shutdown_enable(void);
MORA_API int mora_pm_force_shutdown_disable(void);
MORA_API int mora_pm_get_force_shutdown_status(char *on);
MORA_API int mora_pm_set_force_shutdown_delay(unsigned int delay);
MORA_API int mora_pm_get_force_shutdown_delay(unsigned int *delay);

/* ---- real-time clock, wake alarm, watchdog ----------------------------- */

MORA_API int mora_alarm_get_real_time(mora_alarm_real_time_t *time);
MORA_API int mora_alarm_set_real_time(mora_alarm_real_time_t time);
MORA_API int mora_alarm_get_wakeup_time(mora_alarm_wakeup_time_t *time);
MORA_API int mora_alarm_set_wakeup_time(mora_alarm_wakeup_time_t time);
MORA_API int mora_alarm_get_wakeup_mode(mora_alarm_mode *mode);
MORA_API int mora_alarm_set_wakeup_mode(mora_alarm_mode mode);
MORA_API int mora_alarm_wakeup_enable(void);
MORA_API int mora_alarm_wakeup_disable(void);
MORA_API int mora_alarm_get_wakeup_status(char *on);
MORA_API int mora_watchdog_enable(void);
MORA_API int mora_watchdog_disable(void);
MORA_API int mora_watchdog_trigger(void);
MORA_API int mora_watchdog_get_time(unsigned short *period);
MORA_API int mora_watchdog_set_time(unsigned short period);
MORA_API int mora_watchdog_get_current_time(unsigned short *remaining);

/* ---- peripherals -------------------------------------------------------- */

MORA_API int mora_peripheral_control_available(mora_peripheral_control_type type, char *available);
MORA_API int mora_peripheral_power_on(mora_peripheral_power_id id);
MORA_API int mora_peripheral_power_off(mora_peripheral_power_id id);
MORA_API int mora_peripheral_get_power_status(mora_peripheral_power_id id, char *on);
MORA_API int mora_peripheral_wwan_wakeup_enable(void);
MORA_API int mora_peripheral_wwan_wakeup_disable(void);
MORA_API int mora_peripheral_get_wwan_wakeup_status(char *on);
MORA_API int mora_peripheral_get_sim(mora_peripheral_sim_id *sim);
MORA_API int mora_peripheral_set_sim(mora_peripheral_sim_id sim);
MORA_API int mora_peripheral_get_rearview(mora_peripheral_rearview_id *source);
MORA_API int mora_peripheral_set_rearview(mora_peripheral_rearview_id source);
MORA_API int mora_peripheral_auto_rearview_enable(void);
MORA_API int mora_peripheral_auto_rearview_disable(void);
MORA_API int mora_peripheral_get_auto_rearview_status(char *on);
MORA_API int mora_peripheral_get_voice_input(mora_peripheral_voice_input *input);
MORA_API int mora_peripheral_set_voice_input(mora_peripheral_voice_input input);
MORA_API int mora_peripheral_get_comport_mode(mora_peripheral_comport_modes *mode, bool *termination);
MORA_API int mora_peripheral_set_comport_mode(mora_peripheral_comport_modes mode, bool termination);
MORA_API int mora_peripheral_get_gps_antenna_status(char *status);

/* ---- motion sensor (g-sensor) and pressure sensor ---------------------- */

MORA_API int mora_gsensor_available(char *present);
MORA_API int mora_gsensor_enable(void);
MORA_API int mora_gsensor_disable(void);
MORA_API int mora_gsensor_get_status(char *on);
MORA_API int mora_gsensor_read(mora_gsensor_value_t *value);
MORA_API int mora_gsensor_get_resolution(mora_gsensor_res *resolution);
MORA_API int mora_gsensor_set_resolution(mora_gsensor_res resolution);
MORA_API int mora_gsensor_wakeup_enable(void);
MORA_API int mora_gsensor_wakeup_disable(void);
MORA_API int mora_gsensor_get_wakeup_status(char *on);
MORA_API int mora_gsensor_get_wakeup_threshold(int *threshold);
MORA_API int mora_gsensor_set_wakeup_threshold(int threshold);
MORA_API int mora_gsensor_set_alarm_event(void *event_handle);
MORA_API int mora_gsensor_get_alarm_threshold(int *threshold);
MORA_API int mora_gsensor_set_alarm_threshold(int threshold);
MORA_API int mora_gsensor_get_alarm_data(mora_gsensor_value_t *value);
MORA_API int mora_gsensor_get_arlarm(char *on);
MORA_API int mora_gsensor_set_arlarm(char on);
MORA_API int mora_psensor_available(char *present);
MORA_API int mora_psensor_enable(void);
MORA_API int mora_psensor_disable(void);
MORA_API int mora_psensor_get_status(char *on);
MORA_API int mora_psensor_get_pressure(int *pressure);

/* ---- digital I/O and Power-over-Ethernet ------------------------------- */

MORA_API int mora_dio_get_input_number(char *count);
MORA_API int mora_dio_get_output_number(char *count);
MORA_API int mora_dio_read_input(mora_dio_pin_id pin, char *level);
MORA_API int mora_dio_write_output(mora_dio_pin_id pin, char level);
MORA_API int mora_dio_read_output(mora_dio_pin_id pin, char *level);
MORA_API int mora_dio_read_input_multiple(unsigned int *levels);
MORA_API int mora_dio_get_di_wakeup_status(mora_dio_pin_id pin, char *on);
MORA_API int mora_dio_di_wakeup_enable(mora_dio_pin_id pin);
MORA_API int mora_dio_di_wakeup_disable(mora_dio_pin_id pin);
MORA_API int mora_dio_get_input_type(mora_dio_input_type *type);
MORA_API int mora_dio_set_input_type(mora_dio_input_type type);
MORA_API int mora_dio_get_pin_input_type(mora_dio_pin_id pin, mora_dio_input_type *type);
MORA_API int mora_dio_set_pin_input_type(mora_dio_pin_id pin, mora_dio_input_type type);
MORA_API int mora_dio_get_reference_voltage(float *volts);
MORA_API int mora_dio_set_reference_voltage(float volts);
MORA_API int mora_pse_get_working_status(unsigned int port, mora_pse_working_status *status);
MORA_API int mora_pse_get_classification_status(unsigned int port, mora_pse_classification *cls);
MORA_API int mora_pse_get_power_status(unsigned int port, char *on);
MORA_API int mora_pse_reset(unsigned int port);

/* ---- storage (256-byte user EEPROM) and temperatures -------------------- */

MORA_API int mora_storage_get_size(unsigned int *size);
MORA_API int mora_storage_read(unsigned int address, unsigned char *data, unsigned int length,
                               unsigned int *done);
MORA_API int mora_storage_write(unsigned int address, unsigned char *data, unsigned int length,
                                unsigned int *done);
MORA_API int mora_storage_read_byte(unsigned int address, unsigned char *value);
MORA_API int mora_storage_write_byte(unsigned int address, unsigned char value);
MORA_API int mora_sensor_read_system_temperature1(char *celsius);
MORA_API int mora_sensor_read_cpu_temperature(char *celsius);
/* The board's serial number from the firmware's DMI tables, as text with its
 * trailing newline, into serial (512 bytes). 0, or -1 when it cannot be read.
 * Needs no session. */
MORA_API int get_wmi_bios_serial_number(char *serial);

/* ---- not provided on this platform (answer MORA_ERR_NOT_SUPPORTED) ------ */

MORA_API int mora_battery_get_status(char *status);
MORA_API int mora_battery_get_start_charge_threshold(float *threshold);
MORA_API int mora_battery_set_start_charge_threshold(float threshold);
MORA_API int mora_battery_get_state_of_charge(int *percent);
MORA_API int mora_battery_get_time_to_empty(int *minutes);
MORA_API int mora_battery_get_temperature(float *celsius);
MORA_API int mora_battery_get_voltage(int *millivolts);
MORA_API int mora_battery_get_average_current(int *milliamperes);
MORA_API int mora_speedcounter_get_counter(int *count);
MORA_API int mora_speedcounter_reset_counter(void);
MORA_API int mora_speedcounter_get_and_reset_counter(int *count);
MORA_API int mora_cradle_get_status(char *status);
MORA_API int mora_cradle_set_led_brightness(unsigned char level);
MORA_API int mora_cradle_get_led_brightness(unsigned char *level);
MORA_API int mora_cradle_set_keycode_us(mora_cradle_funkey_id key, unsigned int code);
MORA_API int mora_cradle_get_keycode_us(mora_cradle_funkey_id key, unsigned int *code);
MORA_API int mora_cradle_set_keycode_hid(mora_cradle_funkey_id key, unsigned int code);
MORA_API int mora_cradle_get_keycode_hid(mora_cradle_funkey_id key, unsigned int *code);
MORA_API int mora_hotkey_set_keycode(int key, int code);
MORA_API int mora_hotkey_get_keycode(int key, int *code);
MORA_API int mora_hotkey_set_brightness(int level);
MORA_API int mora_hotkey_get_brightness(int *level);

#ifdef __cplusplus
}  /* extern "C" */

/* ---- exported under C++ symbol names: callable from C++ only ----------- */

MORA_API int mora_psensor_get_temperature(float *celsius);
MORA_API int mora_peripheral_reset_usb(void);
MORA_API int mora_dio_get_oc_status(mora_over_current_pin_id pin, char *on); /* not supported */
MORA_API int mora_dio_get_oc_count(mora_over_current_pin_id pin, int *count); /* not supported */
MORA_API int mora_dio_clear_oc_count(mora_over_current_pin_id pin); /* not supported */
MORA_API int mora_dio_save_default(void); /* not supported */
/* Always MORA_ERR_NOT_SUPPORTED, with or without a session. */
MORA_API int mora_dio_set_12v_output(char on);
MORA_API int mora_dio_get_12v_output(char *on);
#endif

#endif /* MORA_H */
