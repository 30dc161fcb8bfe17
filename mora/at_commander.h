// SPDX-License-Identifier: MIT
// MORASerialPortATCommander: the session's commander, speaking the line
// protocol with the system controller through its MORASerialPortThread.
//
// Writing a command operation. Every controller operation follows one
// pattern: check `initialized` (MORA_ERR_NOT_INITIALIZED), then the
// operation's own arguments (MORA_ERR_INVALID_PARAMETER for a null output,
// MORA_ERR_OUT_OF_RANGE for a bad value), then one exchange through
// command(), answering its error unchanged, then parse the reply (a
// zero-terminated text) and answer MORA_ERR_INVALID_REPLY, leaving the
// outputs untouched, when it has not the expected form:
//
//     int MORASerialPortATCommander::pm_get_voltage(float* volts) {
//         if (!initialized) return MORA_ERR_NOT_INITIALIZED;
//         if (!volts) return MORA_ERR_INVALID_PARAMETER;
//         ATLine reply;
//         int rc = command(reply, kRead, "%s\r", "MCVG");
//         if (rc != MORA_OK) return rc;
//         unsigned int count;
//         if (!atops::hex_fields(reply, 4, &count)) return MORA_ERR_INVALID_REPLY;
//         *volts = voltage_scale * float(count);
//         return MORA_OK;
//     }
//
// A read-modify-write holds the command lock across both of its exchanges,
// so that no other thread or process changes the setting in between. The
// lock is not re-entrant: inside, use command_under_lock(), never command():
//
//     ATCommandLock hold(*this, kRead.timeout_ms);
//     if (!hold.held()) return MORA_ERR_BUSY;
//     int rc = command_under_lock(reply, kRead, "%s\r", "MCAG");
//     ...
//     rc = command_under_lock(reply, kChange, "%s%c%c\r", "MCAS", a, b);
//
// Other commands take other pairs of time-out and pause, e.g. ATTiming{2000,
// 500}. The shapes most operations share (the checks, a command answered by
// its status, a flag, a hexadecimal field, a read-modify-write) are written
// once in at_ops.h, and each family file (pm.cpp, alarm.cpp, ...) keeps only
// what is its own; an operation this class does not override answers
// MORA_ERR_NOT_SUPPORTED from MORACommander (mora_commander.cpp).
#ifndef MORA_AT_COMMANDER_H
#define MORA_AT_COMMANDER_H

#include <cstdarg>

#include "at_link.h"
#include "mora_commander.h"
#include "os_event.h"
#include "os_mutex.h"

// A command or reply line, zero-terminated: at most 31 characters.
typedef char ATLine[MORASerialPortThread::kLineSize];

// Time-out (for the command lock and for the reply) and the pause after the
// reply, with the lock still held, that gives the controller time to act.
struct ATTiming {
    unsigned long timeout_ms;
    unsigned long delay_ms;
};
constexpr ATTiming kRead{120, 0};     // reading commands
constexpr ATTiming kChange{120, 50};  // changing commands

class MORASerialPortATCommander : public MORACommander {
public:
    struct AlarmSample {
        int x, y, z;  // controller counts
    };
    static constexpr unsigned int kAlarmRingSize = 64;  // holds 63 unread samples

    // Opens the command lock (throws int -1 when it cannot); opens nothing else.
    MORASerialPortATCommander();
    ~MORASerialPortATCommander() override;

    // ---- exchanges ----------------------------------------------------
    //
    // One exchange: takes the command lock (MORA_ERR_BUSY when not obtained
    // within timeout_ms), queues the command, waits up to timeout_ms for the
    // reply (MORA_ERR_TIMEOUT), sleeps delay_ms with the lock still held,
    // releases it, and answers the reply's error translated, or MORA_OK. A
    // reply ERR-C01 repeats the command once. reply (reply_length bytes of
    // room, 32 for a full line) is zero-filled and receives the reply line,
    // at most reply_length - 1 bytes, so that it always reads as a text.
    int transactions(char* command, int command_length, char* reply, int reply_length,
                     unsigned long timeout_ms);
    int transactionsEx(char* command, int command_length, char* reply, int reply_length,
                       unsigned long timeout_ms, unsigned long delay_ms);
    // The same exchange for a caller that already holds the command lock:
    // neither takes nor releases it.
    int transactions_under_lock(char* command, int command_length, char* reply, int reply_length,
                                unsigned long timeout_ms, unsigned long delay_ms);
    // Status code of the controller's error reply ERR-<class><code>.
    int translate_error(char error_class, unsigned int code);

    // Formats a command line (at most 31 characters, ending in a carriage
    // return) and exchanges it; reply receives the reply as a zero-terminated
    // text. MORA_ERR_OUT_OF_RANGE, nothing sent, when the line does not fit.
    int command(ATLine& reply, ATTiming timing, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // The same for a caller that holds the command lock.
    int command_under_lock(ATLine& reply, ATTiming timing, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Notice handler, on the link thread: alarm samples into the ring,
    // power-off notices to their events. context is the commander.
    static void mora_optional_callback(void* context, char* line, int length);

    // ---- operations ---------------------------------------------------
    // session
    int init() override;
    int init(char* path) override;
    int deinit() override;
    // system information and firmware
    int get_platform_name(char* name) override;
    int get_device_serial_number(char* serial) override;
    int get_pcb_version(char* version) override;
    int get_cpu_serial_number(char* serial) override;
    int firwmare_get_version(char* version) override;
    int firmware_load_default() override;
    int firmware_save_default() override;
    int firmware_reset() override;
    // power management
    int pm_power_off() override;
    int pm_set_power_off_alarm(char on) override;
    int pm_get_power_off_alarm_status(char* on) override;
    int pm_get_ignition_mode(mora_ignition_mode* mode) override;
    int pm_set_ignition_mode(mora_ignition_mode mode) override;
    int pm_get_ignition_status(char* on) override;
    int pm_ignition_wakeup_enable(bool enable) override;
    int pm_get_ignition_wakeup_status(char* on) override;
    int pm_set_ignition_poweroff_event(void* event_handle) override;
    int pm_get_shutdown_mask(mora_pm_shutdown_mask mask, char* on) override;
    int pm_set_shutdown_mask(mora_pm_shutdown_mask mask, char on) override;
    int pm_get_voltage(float* volts) override;
    int pm_get_alive_mode(char* on) override;
    int pm_set_alive_mode(char on) override;
    int pm_get_at_mode(char* on) override;
    int pm_set_at_mode(char on) override;
    int pm_get_event_delay(mora_pm_event event, unsigned int* delay) override;
    int pm_set_event_delay(mora_pm_event event, unsigned int delay) override;
    int pm_get_last_wakeup_source(mora_pm_wakeup_type* source) override;
    int pm_set_power_mode(char mode) override;
    int pm_get_power_mode(char* mode) override;
    int pm_get_power_status(char* status) override;
    int pm_get_lvp_range(float* a, float* b, float* c) override;
    int pm_get_lvp_preboot_threshold(float* volts) override;
    int pm_set_lvp_preboot_threshold(float volts) override;
    int pm_get_lvp_postboot_threshold(float* volts) override;
    int pm_set_lvp_postboot_threshold(float volts) override;
    int pm_reset_lvp_threshold() override;
    int pm_lvp_preboot_enable(bool enable) override;
    int pm_lvp_postboot_enable(bool enable) override;
    int pm_lvp_preboot_get_status(char* on) override;
    int pm_lvp_postboot_get_status(char* on) override;
    int pm_set_lvp_poweroff_event(void* event_handle) override;
    int pm_force_shutdown_enable() override;
    int pm_force_shutdown_disable() override;
    int pm_get_force_shutdown_status(char* on) override;
    int pm_get_force_shutdown_delay(unsigned int* delay) override;
    int pm_set_force_shutdown_delay(unsigned int delay) override;
    // real-time clock and wake alarm
    int alarm_get_real_time(mora_alarm_real_time_t* time) override;
    int alarm_set_real_time(mora_alarm_real_time_t time) override;
    int alarm_get_wakeup_time(mora_alarm_wakeup_time_t* time) override;
    int alarm_set_wakeup_time(mora_alarm_wakeup_time_t time) override;
    int alarm_get_wakeup_mode(mora_alarm_mode* mode) override;
    int alarm_set_wakeup_mode(mora_alarm_mode mode) override;
    int alarm_wakeup_enable(bool enable) override;
    int alarm_get_wakeup_status(char* on) override;
    // watchdog
    int watchdog_enable(bool enable) override;
    int watchdog_trigger() override;
    int watchdog_get_time(unsigned short* period) override;
    int watchdog_set_time(unsigned short period) override;
    int watchdog_get_current_time(unsigned short* remaining) override;
    // peripherals
    int peripheral_control_available(mora_peripheral_control_type type, char* available) override;
    int peripheral_power_on(mora_peripheral_power_id id, bool on) override;
    int peripheral_get_power_status(mora_peripheral_power_id id, char* on) override;
    int peripheral_wwan_wakeup_enable(bool enable) override;
    int peripheral_get_wwan_wakeup_status(char* on) override;
    int peripheral_get_sim(mora_peripheral_sim_id* sim) override;
    int peripheral_set_sim(mora_peripheral_sim_id sim) override;
    int peripheral_get_rearview(mora_peripheral_rearview_id* source) override;
    int peripheral_set_rearview(mora_peripheral_rearview_id source) override;
    int peripheral_auto_rearview_enable() override;
    int peripheral_auto_rearview_disable() override;
    int peripheral_get_auto_rearview_status(char* on) override;
    int peripheral_reset_usb() override;
    // motion sensor (g-sensor)
    int gsensor_available(char* present) override;
    int gsensor_enable(bool enable) override;
    int gsensor_get_status(char* on) override;
    int gsensor_read(mora_gsensor_value_t* value) override;
    int gsensor_get_resolution(mora_gsensor_res* resolution) override;
    int gsensor_set_resolution(mora_gsensor_res resolution) override;
    int gsensor_wakeup_enable(bool enable) override;
    int gsensor_get_wakeup_status(char* on) override;
    int gsensor_get_wakeup_threshold(int* threshold) override;
    int gsensor_set_wakeup_threshold(int threshold) override;
    int gsensor_set_alarm_event(void* event_handle) override;
    int gsensor_get_alarm_threshold(int* threshold) override;
    int gsensor_set_alarm_threshold(int threshold) override;
    int gsensor_get_alarm_data(mora_gsensor_value_t* value) override;
    int gsensor_get_arlarm(char* on) override;
    int gsensor_set_arlarm(char on) override;
    // pressure sensor
    int psensor_available(char* present) override;
    int psensor_enable(bool enable) override;
    int psensor_get_status(char* on) override;
    int psensor_get_pressure(int* pressure) override;
    int psensor_get_temperature(float* celsius) override;
    // Power-over-Ethernet
    int pse_get_working_status(unsigned int port, mora_pse_working_status* status) override;
    int pse_get_classification_status(unsigned int port, mora_pse_classification* cls) override;
    int pse_get_power_status(unsigned int port, char* on) override;
    int pse_reset(unsigned int port) override;

    // ---- state --------------------------------------------------------
    OSMutex event_lock;  // the event pointers, the alarm ring and the capture flag
    float gsensor_scale;
    bool gsensor_alarm_capture;
    OSEvent* gsensor_alarm_event;
    OSEvent* poweroff_events[2];  // 0: ignition power-off, 1: low-voltage power-off
    AlarmSample alarm_samples[kAlarmRingSize];
    unsigned int alarm_write_index;
    unsigned int alarm_read_index;
    MORASerialPortThread link;
    float voltage_scale;
    int power_mode;

private:
    int send_and_wait(char* command, int command_length, char* reply, int reply_length,
                      unsigned long timeout_ms, unsigned long delay_ms);
    int exchange(bool take_lock, char* command, int command_length, char* reply, int reply_length,
                 unsigned long timeout_ms, unsigned long delay_ms);
    int format_and_exchange(bool take_lock, ATLine& reply, ATTiming timing, const char* format,
                            va_list args);
    int register_event(OSEvent*& slot, void* event_handle);
    void take_alarm_sample(const char* line);
    void take_poweroff_notice(const char* line);
};

// Holds the command lock for one exchange, or for the exchanges of one
// read-modify-write, from its construction to its end. A reply still owed
// to an exchange that timed out is waited for before the lock is taken, not
// while it is held: that wait may last up to kLateReplyMs, and meanwhile
// every other caller would find the lock busy. Should another exchange time
// out between the wait and the lock, the lock is let go and that late reply
// waited for in turn. held() is false when the lock stayed busy for
// timeout_ms (MORA_ERR_BUSY for the caller).
class ATCommandLock {
public:
    ATCommandLock(MORASerialPortATCommander& commander, unsigned long timeout_ms);
    ~ATCommandLock();
    ATCommandLock(const ATCommandLock&) = delete;
    ATCommandLock& operator=(const ATCommandLock&) = delete;

    bool held() const { return acquired; }

private:
    OSMutex& lock;
    bool acquired;
};

#endif
