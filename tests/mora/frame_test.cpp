// SPDX-License-Identifier: MIT
// The session frame: the state check and route of every function, mora_init
// and mora_deinit with the process-wide locks, against no controller at all
// or a line nobody answers.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "mora.h"
#include "mora_line.h"
#include "os_mutex.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock ignores changes to the system time. The cast drops fractions, so 199.9 ms
// counts as 199 and does not meet a lower bound of 200.
long elapsed_ms(Clock::time_point since) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Both names must match the library's own to the letter, because the tests look for the files made
// from them and one test locks the second name directly. The doubled backslash is a single one in
// the name.
const std::string kCommandLock = "Global\\Qel MORA library";
const std::string kIOLock = "Global\\Qel MORA library IOPort";

// For the command lock this gives /tmp/.Global\Qel MORA library-lock, spaces and backslash
// included.
std::string lock_file(const std::string& name) { return "/tmp/." + name + "-lock"; }
// On Linux, glibc keeps a named semaphore as a file with the prefix sem. in /dev/shm, so the
// file's presence tells whether the semaphore has been unlinked.
std::string semaphore_file(const std::string& name) { return "/dev/shm/sem." + name; }
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Where each function goes after the state check.
enum class Route { Commander, IOFrame, Fixed, Unchecked, Special };

// One row per function. The name labels failures and is the key into kNeverServed, so it must be
// spelled the same in both places.
struct Entry {
    const char* name;
    // Selects the expected answer. Unchecked rows answer MORA_ERR_NOT_SUPPORTED even without a
    // session, while the others first report the missing session or the reserved mode. With a
    // session open, Fixed rows answer like Unchecked ones, and Special marks a function that then
    // rejects its null pointer.
    Route route;
    // A plain function pointer is enough because the lambdas in the table capture nothing; the
    // arguments are fixed inside each lambda. A row that needed a local variable would not
    // convert.
    int (*call)();
};

// Every function but mora_init, mora_deinit and mora_get_version, called
// with null pointers and zero values.
const Entry kFunctions[] = {
    {"mora_get_platform_name", Route::Commander, [] { return mora_get_platform_name(nullptr); }},
    {"mora_firmware_get_version", Route::Commander, [] { return mora_firmware_get_version(nullptr); }},
    {"mora_get_device_serial_number", Route::Commander, [] { return mora_get_device_serial_number(nullptr); }},
    {"mora_firmware_load_default", Route::Commander, [] { return mora_firmware_load_default(); }},
    {"mora_firmware_save_default", Route::Commander, [] { return mora_firmware_save_default(); }},
    {"mora_pm_power_off", Route::Commander, [] { return mora_pm_power_off(); }},
    {"mora_pm_power_off_alarm_enable", Route::Commander, [] { return mora_pm_power_off_alarm_enable(); }},
    {"mora_pm_power_off_alarm_disable", Route::Commander, [] { return mora_pm_power_off_alarm_disable(); }},
    {"mora_pm_get_power_off_alarm_status", Route::Commander, [] { return mora_pm_get_power_off_alarm_status(nullptr); }},
    {"mora_pm_get_ignition_status", Route::Commander, [] { return mora_pm_get_ignition_status(nullptr); }},
    {"mora_pm_ignition_wakeup_enable", Route::Commander, [] { return mora_pm_ignition_wakeup_enable(); }},
    {"mora_pm_ignition_wakeup_disable", Route::Commander, [] { return mora_pm_ignition_wakeup_disable(); }},
    {"mora_pm_get_ignition_wakeup_status", Route::Commander, [] { return mora_pm_get_ignition_wakeup_status(nullptr); }},
    {"mora_pm_set_ignition_poweroff_event", Route::Commander, [] { return mora_pm_set_ignition_poweroff_event(nullptr); }},
    {"mora_pm_set_lvp_poweroff_event", Route::Commander, [] { return mora_pm_set_lvp_poweroff_event(nullptr); }},
    {"mora_pm_get_shutdown_mask", Route::Commander, [] { return mora_pm_get_shutdown_mask(mora_pm_shutdown_mask(0), nullptr); }},
    {"mora_pm_set_shutdown_mask", Route::Commander, [] { return mora_pm_set_shutdown_mask(mora_pm_shutdown_mask(0), char(0)); }},
    {"mora_pm_get_voltage", Route::Commander, [] { return mora_pm_get_voltage(nullptr); }},
    {"mora_pm_get_alive_mode", Route::Commander, [] { return mora_pm_get_alive_mode(nullptr); }},
    {"mora_pm_set_alive_mode", Route::Commander, [] { return mora_pm_set_alive_mode(char(0)); }},
    {"mora_pm_get_at_mode", Route::Commander, [] { return mora_pm_get_at_mode(nullptr); }},
    {"mora_pm_set_at_mode", Route::Commander, [] { return mora_pm_set_at_mode(char(0)); }},
    {"mora_pm_get_event_delay", Route::Commander, [] { return mora_pm_get_event_delay(mora_pm_event(0), nullptr); }},
    {"mora_pm_set_event_delay", Route::Commander, [] { return mora_pm_set_event_delay(mora_pm_event(0), 0u); }},
    {"mora_pm_get_last_wakeup_source", Route::Commander, [] { return mora_pm_get_last_wakeup_source(nullptr); }},
    {"mora_pm_set_power_mode", Route::Commander, [] { return mora_pm_set_power_mode(char(0)); }},
    {"mora_pm_get_power_mode", Route::Commander, [] { return mora_pm_get_power_mode(nullptr); }},
    {"mora_pm_get_power_status", Route::Commander, [] { return mora_pm_get_power_status(nullptr); }},
    {"mora_pm_get_lvp_range", Route::Commander, [] { return mora_pm_get_lvp_range(nullptr, nullptr, nullptr); }},
    {"mora_pm_get_lvp_preboot_threshold", Route::Commander, [] { return mora_pm_get_lvp_preboot_threshold(nullptr); }},
    {"mora_pm_set_lvp_preboot_threshold", Route::Commander, [] { return mora_pm_set_lvp_preboot_threshold(float(0)); }},
    {"mora_pm_get_lvp_postboot_threshold", Route::Commander, [] { return mora_pm_get_lvp_postboot_threshold(nullptr); }},
    {"mora_pm_set_lvp_postboot_threshold", Route::Commander, [] { return mora_pm_set_lvp_postboot_threshold(float(0)); }},
    {"mora_pm_reset_lvp_threshold", Route::Commander, [] { return mora_pm_reset_lvp_threshold(); }},
    {"mora_pm_lvp_preboot_enable", Route::Commander, [] { return mora_pm_lvp_preboot_enable(); }},
    {"mora_pm_lvp_preboot_disable", Route::Commander, [] { return mora_pm_lvp_preboot_disable(); }},
    {"mora_pm_lvp_postboot_enable", Route::Commander, [] { return mora_pm_lvp_postboot_enable(); }},
    {"mora_pm_lvp_postboot_disable", Route::Commander, [] { return mora_pm_lvp_postboot_disable(); }},
    {"mora_pm_lvp_preboot_get_status", Route::Commander, [] { return mora_pm_lvp_preboot_get_status(nullptr); }},
    {"mora_pm_lvp_postboot_get_status", Route::Commander, [] { return mora_pm_lvp_postboot_get_status(nullptr); }},
    {"mora_pm_force_shutdown_enable", Route::Commander, [] { return mora_pm_force_shutdown_enable(); }},
    {"mora_pm_force_shutdown_disable", Route::Commander, [] { return mora_pm_force_shutdown_disable(); }},
    {"mora_pm_get_force_shutdown_status", Route::Commander, [] { return mora_pm_get_force_shutdown_status(nullptr); }},
    {"mora_pm_set_force_shutdown_delay", Route::Commander, [] { return mora_pm_set_force_shutdown_delay(0u); }},
    {"mora_pm_get_force_shutdown_delay", Route::Commander, [] { return mora_pm_get_force_shutdown_delay(nullptr); }},
    {"mora_alarm_get_real_time", Route::Commander, [] { return mora_alarm_get_real_time(nullptr); }},
    {"mora_alarm_set_real_time", Route::Commander, [] { return mora_alarm_set_real_time(mora_alarm_real_time_t{}); }},
    {"mora_alarm_get_wakeup_time", Route::Commander, [] { return mora_alarm_get_wakeup_time(nullptr); }},
    {"mora_alarm_set_wakeup_time", Route::Commander, [] { return mora_alarm_set_wakeup_time(mora_alarm_wakeup_time_t{}); }},
    {"mora_alarm_get_wakeup_mode", Route::Commander, [] { return mora_alarm_get_wakeup_mode(nullptr); }},
    {"mora_alarm_set_wakeup_mode", Route::Commander, [] { return mora_alarm_set_wakeup_mode(mora_alarm_mode(0)); }},
    {"mora_alarm_wakeup_enable", Route::Commander, [] { return mora_alarm_wakeup_enable(); }},
    {"mora_alarm_wakeup_disable", Route::Commander, [] { return mora_alarm_wakeup_disable(); }},
    {"mora_alarm_get_wakeup_status", Route::Commander, [] { return mora_alarm_get_wakeup_status(nullptr); }},
    {"mora_watchdog_enable", Route::Commander, [] { return mora_watchdog_enable(); }},
    {"mora_watchdog_disable", Route::Commander, [] { return mora_watchdog_disable(); }},
    {"mora_watchdog_trigger", Route::Commander, [] { return mora_watchdog_trigger(); }},
    {"mora_watchdog_get_time", Route::Commander, [] { return mora_watchdog_get_time(nullptr); }},
    {"mora_watchdog_set_time", Route::Commander, [] { return mora_watchdog_set_time((unsigned short)0); }},
    {"mora_watchdog_get_current_time", Route::Commander, [] { return mora_watchdog_get_current_time(nullptr); }},
    {"mora_peripheral_control_available", Route::Commander, [] { return mora_peripheral_control_available(mora_peripheral_control_type(0), nullptr); }},
    {"mora_peripheral_power_on", Route::Commander, [] { return mora_peripheral_power_on(mora_peripheral_power_id(0)); }},
    {"mora_peripheral_power_off", Route::Commander, [] { return mora_peripheral_power_off(mora_peripheral_power_id(0)); }},
    {"mora_peripheral_get_power_status", Route::Commander, [] { return mora_peripheral_get_power_status(mora_peripheral_power_id(0), nullptr); }},
    {"mora_peripheral_wwan_wakeup_enable", Route::Commander, [] { return mora_peripheral_wwan_wakeup_enable(); }},
    {"mora_peripheral_wwan_wakeup_disable", Route::Commander, [] { return mora_peripheral_wwan_wakeup_disable(); }},
    {"mora_peripheral_get_wwan_wakeup_status", Route::Commander, [] { return mora_peripheral_get_wwan_wakeup_status(nullptr); }},
    {"mora_peripheral_get_sim", Route::Commander, [] { return mora_peripheral_get_sim(nullptr); }},
    {"mora_peripheral_set_sim", Route::Commander, [] { return mora_peripheral_set_sim(mora_peripheral_sim_id(0)); }},
    {"mora_peripheral_get_rearview", Route::Commander, [] { return mora_peripheral_get_rearview(nullptr); }},
    {"mora_peripheral_set_rearview", Route::Commander, [] { return mora_peripheral_set_rearview(mora_peripheral_rearview_id(0)); }},
    {"mora_peripheral_auto_rearview_enable", Route::Commander, [] { return mora_peripheral_auto_rearview_enable(); }},
    {"mora_peripheral_auto_rearview_disable", Route::Commander, [] { return mora_peripheral_auto_rearview_disable(); }},
    {"mora_peripheral_get_auto_rearview_status", Route::Commander, [] { return mora_peripheral_get_auto_rearview_status(nullptr); }},
    {"mora_peripheral_get_voice_input", Route::IOFrame, [] { return mora_peripheral_get_voice_input(nullptr); }},
    {"mora_peripheral_set_voice_input", Route::IOFrame, [] { return mora_peripheral_set_voice_input(mora_peripheral_voice_input(0)); }},
    {"mora_peripheral_get_comport_mode", Route::Fixed, [] { return mora_peripheral_get_comport_mode(nullptr, nullptr); }},
    {"mora_peripheral_set_comport_mode", Route::Fixed, [] { return mora_peripheral_set_comport_mode(mora_peripheral_comport_modes(0), false); }},
    {"mora_peripheral_get_gps_antenna_status", Route::Fixed, [] { return mora_peripheral_get_gps_antenna_status(nullptr); }},
    {"mora_gsensor_available", Route::Commander, [] { return mora_gsensor_available(nullptr); }},
    {"mora_gsensor_enable", Route::Commander, [] { return mora_gsensor_enable(); }},
    {"mora_gsensor_disable", Route::Commander, [] { return mora_gsensor_disable(); }},
    {"mora_gsensor_get_status", Route::Commander, [] { return mora_gsensor_get_status(nullptr); }},
    {"mora_gsensor_read", Route::Commander, [] { return mora_gsensor_read(nullptr); }},
    {"mora_gsensor_get_resolution", Route::Commander, [] { return mora_gsensor_get_resolution(nullptr); }},
    {"mora_gsensor_set_resolution", Route::Commander, [] { return mora_gsensor_set_resolution(mora_gsensor_res(0)); }},
    {"mora_gsensor_wakeup_enable", Route::Commander, [] { return mora_gsensor_wakeup_enable(); }},
    {"mora_gsensor_wakeup_disable", Route::Commander, [] { return mora_gsensor_wakeup_disable(); }},
    {"mora_gsensor_get_wakeup_status", Route::Commander, [] { return mora_gsensor_get_wakeup_status(nullptr); }},
    {"mora_gsensor_get_wakeup_threshold", Route::Commander, [] { return mora_gsensor_get_wakeup_threshold(nullptr); }},
    {"mora_gsensor_set_wakeup_threshold", Route::Commander, [] { return mora_gsensor_set_wakeup_threshold(int(0)); }},
    {"mora_gsensor_set_alarm_event", Route::Commander, [] { return mora_gsensor_set_alarm_event(nullptr); }},
    {"mora_gsensor_get_alarm_threshold", Route::Commander, [] { return mora_gsensor_get_alarm_threshold(nullptr); }},
    {"mora_gsensor_set_alarm_threshold", Route::Commander, [] { return mora_gsensor_set_alarm_threshold(int(0)); }},
    {"mora_gsensor_get_alarm_data", Route::Commander, [] { return mora_gsensor_get_alarm_data(nullptr); }},
    {"mora_gsensor_get_arlarm", Route::Commander, [] { return mora_gsensor_get_arlarm(nullptr); }},
    {"mora_gsensor_set_arlarm", Route::Commander, [] { return mora_gsensor_set_arlarm(char(0)); }},
    {"mora_psensor_available", Route::Commander, [] { return mora_psensor_available(nullptr); }},
    {"mora_psensor_enable", Route::Commander, [] { return mora_psensor_enable(); }},
    {"mora_psensor_disable", Route::Commander, [] { return mora_psensor_disable(); }},
    {"mora_psensor_get_status", Route::Commander, [] { return mora_psensor_get_status(nullptr); }},
    {"mora_psensor_get_pressure", Route::Commander, [] { return mora_psensor_get_pressure(nullptr); }},
    {"mora_dio_get_input_number", Route::IOFrame, [] { return mora_dio_get_input_number(nullptr); }},
    {"mora_dio_get_output_number", Route::IOFrame, [] { return mora_dio_get_output_number(nullptr); }},
    {"mora_dio_read_input", Route::IOFrame, [] { return mora_dio_read_input(mora_dio_pin_id(0), nullptr); }},
    {"mora_dio_write_output", Route::IOFrame, [] { return mora_dio_write_output(mora_dio_pin_id(0), char(0)); }},
    {"mora_dio_read_output", Route::IOFrame, [] { return mora_dio_read_output(mora_dio_pin_id(0), nullptr); }},
    {"mora_dio_read_input_multiple", Route::Commander, [] { return mora_dio_read_input_multiple(nullptr); }},
    {"mora_dio_get_di_wakeup_status", Route::Fixed, [] { return mora_dio_get_di_wakeup_status(mora_dio_pin_id(0), nullptr); }},
    {"mora_dio_di_wakeup_enable", Route::Fixed, [] { return mora_dio_di_wakeup_enable(mora_dio_pin_id(0)); }},
    {"mora_dio_di_wakeup_disable", Route::Fixed, [] { return mora_dio_di_wakeup_disable(mora_dio_pin_id(0)); }},
    {"mora_dio_get_input_type", Route::Fixed, [] { return mora_dio_get_input_type(nullptr); }},
    {"mora_dio_set_input_type", Route::Fixed, [] { return mora_dio_set_input_type(mora_dio_input_type(0)); }},
    {"mora_dio_get_pin_input_type", Route::Fixed, [] { return mora_dio_get_pin_input_type(mora_dio_pin_id(0), nullptr); }},
    {"mora_dio_set_pin_input_type", Route::Fixed, [] { return mora_dio_set_pin_input_type(mora_dio_pin_id(0), mora_dio_input_type(0)); }},
    {"mora_dio_get_reference_voltage", Route::Fixed, [] { return mora_dio_get_reference_voltage(nullptr); }},
    {"mora_dio_set_reference_voltage", Route::Fixed, [] { return mora_dio_set_reference_voltage(float(0)); }},
    {"mora_pse_get_working_status", Route::Commander, [] { return mora_pse_get_working_status(0u, nullptr); }},
    {"mora_pse_get_classification_status", Route::Commander, [] { return mora_pse_get_classification_status(0u, nullptr); }},
    {"mora_pse_get_power_status", Route::Commander, [] { return mora_pse_get_power_status(0u, nullptr); }},
    {"mora_pse_reset", Route::Commander, [] { return mora_pse_reset(0u); }},
    {"mora_storage_get_size", Route::Special, [] { return mora_storage_get_size(nullptr); }},
    {"mora_storage_read", Route::IOFrame, [] { return mora_storage_read(0u, nullptr, 0u, nullptr); }},
    {"mora_storage_write", Route::IOFrame, [] { return mora_storage_write(0u, nullptr, 0u, nullptr); }},
    {"mora_storage_read_byte", Route::IOFrame, [] { return mora_storage_read_byte(0u, nullptr); }},
    {"mora_storage_write_byte", Route::IOFrame, [] { return mora_storage_write_byte(0u, (unsigned char)0); }},
    {"mora_sensor_read_system_temperature1", Route::IOFrame, [] { return mora_sensor_read_system_temperature1(nullptr); }},
    {"mora_sensor_read_cpu_temperature", Route::IOFrame, [] { return mora_sensor_read_cpu_temperature(nullptr); }},
    {"mora_battery_get_status", Route::Fixed, [] { return mora_battery_get_status(nullptr); }},
    {"mora_battery_get_start_charge_threshold", Route::Fixed, [] { return mora_battery_get_start_charge_threshold(nullptr); }},
    {"mora_battery_set_start_charge_threshold", Route::Fixed, [] { return mora_battery_set_start_charge_threshold(float(0)); }},
    {"mora_battery_get_state_of_charge", Route::Fixed, [] { return mora_battery_get_state_of_charge(nullptr); }},
    {"mora_battery_get_time_to_empty", Route::Fixed, [] { return mora_battery_get_time_to_empty(nullptr); }},
    {"mora_battery_get_temperature", Route::Fixed, [] { return mora_battery_get_temperature(nullptr); }},
    {"mora_battery_get_voltage", Route::Fixed, [] { return mora_battery_get_voltage(nullptr); }},
    {"mora_battery_get_average_current", Route::Fixed, [] { return mora_battery_get_average_current(nullptr); }},
    {"mora_speedcounter_get_counter", Route::Fixed, [] { return mora_speedcounter_get_counter(nullptr); }},
    {"mora_speedcounter_reset_counter", Route::Fixed, [] { return mora_speedcounter_reset_counter(); }},
    {"mora_speedcounter_get_and_reset_counter", Route::Fixed, [] { return mora_speedcounter_get_and_reset_counter(nullptr); }},
    {"mora_cradle_get_status", Route::Fixed, [] { return mora_cradle_get_status(nullptr); }},
    {"mora_cradle_set_led_brightness", Route::Fixed, [] { return mora_cradle_set_led_brightness((unsigned char)0); }},
    {"mora_cradle_get_led_brightness", Route::Fixed, [] { return mora_cradle_get_led_brightness(nullptr); }},
    {"mora_cradle_set_keycode_us", Route::Fixed, [] { return mora_cradle_set_keycode_us(mora_cradle_funkey_id(0), 0u); }},
    {"mora_cradle_get_keycode_us", Route::Fixed, [] { return mora_cradle_get_keycode_us(mora_cradle_funkey_id(0), nullptr); }},
    {"mora_cradle_set_keycode_hid", Route::Fixed, [] { return mora_cradle_set_keycode_hid(mora_cradle_funkey_id(0), 0u); }},
    {"mora_cradle_get_keycode_hid", Route::Fixed, [] { return mora_cradle_get_keycode_hid(mora_cradle_funkey_id(0), nullptr); }},
    {"mora_hotkey_set_keycode", Route::Fixed, [] { return mora_hotkey_set_keycode(int(0), int(0)); }},
    {"mora_hotkey_get_keycode", Route::Fixed, [] { return mora_hotkey_get_keycode(int(0), nullptr); }},
    {"mora_hotkey_set_brightness", Route::Fixed, [] { return mora_hotkey_set_brightness(int(0)); }},
    {"mora_hotkey_get_brightness", Route::Fixed, [] { return mora_hotkey_get_brightness(nullptr); }},
    {"mora_psensor_get_temperature", Route::Commander, [] { return mora_psensor_get_temperature(nullptr); }},
    {"mora_peripheral_reset_usb", Route::Commander, [] { return mora_peripheral_reset_usb(); }},
    {"mora_dio_get_oc_status", Route::Fixed, [] { return mora_dio_get_oc_status(mora_over_current_pin_id(0), nullptr); }},
    {"mora_dio_get_oc_count", Route::Fixed, [] { return mora_dio_get_oc_count(mora_over_current_pin_id(0), nullptr); }},
    {"mora_dio_clear_oc_count", Route::Fixed, [] { return mora_dio_clear_oc_count(mora_over_current_pin_id(0)); }},
    {"mora_dio_save_default", Route::Fixed, [] { return mora_dio_save_default(); }},
    {"mora_dio_set_12v_output", Route::Unchecked, [] { return mora_dio_set_12v_output(char(0)); }},
    {"mora_dio_get_12v_output", Route::Unchecked, [] { return mora_dio_get_12v_output(nullptr); }},
};

// Commander operations this platform does not serve, initialised or not.
const std::set<std::string> kNeverServed = {"mora_get_device_serial_number", "mora_pm_get_power_status",
                                            "mora_dio_read_input_multiple"};

// A serial line that nobody answers, bound over /dev/ttyS0; whatever session
// a test leaves open is closed.
class AbsentController : public ::testing::Test {
protected:
    void SetUp() override {
        // The terminal pair has to be open before its slave path can be bound. If this fails, the
        // test body is skipped but TearDown still runs.
        ASSERT_EQ(pty.open(115200), 0);
        MORA_BIND_TTYS0(pty.slave_path());
    }
    void TearDown() override {
        // -1 means no session. Tests that closed their own session arrive here with nothing to do,
        // while one stopped by a failed check may still have it open.
        if (mora_api_mode != -1) {
            // mora_deinit refuses to work in mode 1, so the mode is forced to 0 first. Otherwise
            // the session and its process-wide locks would leak into the next test.
            mora_api_mode = 0;
            mora_deinit();
        }
        // The session is closed before the line is unbound, so the library never outlives the
        // device it opened.
        mora_test::unbind_ttyS0();
    }

    // Being a member, the pair stays open until after TearDown, so mora_deinit still finds a live
    // line. The tests never write to the master side, and that makes the line silent.
    simline::Pty pty;
};

// A forked child that runs body and exits with its result (0 = every check
// held). A child still running when the test leaves is killed, so that a
// failed check in the parent never leaves a waiting child behind.
class Child {
public:
    // The fork happens in the initialiser, so parent and child both go on from here, each with its
    // own copy of the library's globals. What the child does to mora_api_mode is invisible to the
    // parent, and the two can only meet through pipes, the exit code and the system-wide locks.
    explicit Child(const std::function<int()>& body) : pid(fork()) {
        // The child never leaves this constructor. _exit skips the exit handlers and the buffered
        // output inherited from the parent, so the child does not run the remaining tests or print
        // a second report.
        if (pid == 0)
            _exit(body());
    }
    ~Child() {
        // reap() sets pid to -1, so a child that was already collected is not signalled again
        // under a number the system may have given to another process.
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Waiting after the kill removes the zombie and makes sure the child's locks are gone
            // before the next test starts.
            reap();
        }
    }
    // This only sends the signal. A caller that relies on the child being gone must call reap()
    // afterwards, which also yields the way it ended.
    void kill_now() { kill(pid, SIGKILL); }
    // Its exit code, or 100 + the signal that ended it.
    int reap() {
        int status = 0;
        // Blocks until the child has ended, with no time limit, so the child must be finishing or
        // already killed when this is called.
        const bool ok = waitpid(pid, &status, 0) == pid;
        // Cleared before the result is looked at, so the destructor does nothing more even when
        // the wait failed.
        pid = -1;
        if (!ok)
            return -1;
        // A child ended by SIGKILL, signal 9, gives 109. The bodies in these tests return 10 at
        // most, so an exit code cannot be mistaken for a signal.
        return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : WEXITSTATUS(status);
    }

private:
    pid_t pid;
};

// Carries single bytes between parent and child to order their steps. It must be created before
// the Child so that the fork copies both ends. Both processes keep both ends open, so a peer that
// dies causes no end of file, and get() then relies on its time limit.
struct Pipe {
    // If pipe() fails, the ends stay at -1 and closing them merely returns an error.
    int fd[2] = {-1, -1};
    // A non-fatal check, because the fatal kind cannot be used in a constructor.
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
    // One byte fits in the pipe's buffer, so the sender does not wait for the reader. In a child a
    // failure here is printed but does not change the exit code.
    void put(char c) { EXPECT_EQ(write(fd[1], &c, 1), 1); }
    // The next byte, or 0 when none comes within 10 s.
    char get() {
        pollfd p{fd[0], POLLIN, 0};
        char c = 0;
        // Both the poll and the read must succeed. Zero can stand for failure because the tests
        // send letters only.
        return poll(&p, 1, 10000) == 1 && read(fd[0], &c, 1) == 1 ? c : 0;
    }
};

TEST(MoraFrame, WithoutASessionEveryCheckedFunctionAnswersNotInitialized) {
    // This test has no fixture and depends on earlier ones having closed their sessions. With any
    // other mode the whole table would give different answers, so it stops here.
    ASSERT_EQ(mora_api_mode, -1);
    // The null pointers matter: since the answer is about the missing session and not about a bad
    // parameter, the state check must come before the argument checks. The Unchecked rows show
    // that their functions do not look at the mode.
    for (const Entry& e : kFunctions)
        EXPECT_EQ(e.call(), e.route == Route::Unchecked ? MORA_ERR_NOT_SUPPORTED : MORA_ERR_NOT_INITIALIZED) << e.name;
    EXPECT_EQ(mora_deinit(), MORA_ERR_NOT_INITIALIZED);
    // The version text takes 8 bytes with its terminator, so the buffer has room to spare.
    char version[24] = {};
    EXPECT_EQ(mora_get_version(version), MORA_OK);
    EXPECT_STREQ(version, "4.0.7.0");
    // Asking for the version needs no session, but its pointer is still checked.
    EXPECT_EQ(mora_get_version(nullptr), MORA_ERR_INVALID_PARAMETER);
    // The refused calls must not have created the session objects as a side effect.
    EXPECT_EQ(mora, nullptr);
    EXPECT_EQ(ioport_op, nullptr);
}

TEST(MoraFrame, ReservedModeRefusesEveryCheckedFunctionIncludingInitAndDeinit) {
    // The mode is an exported variable, so the test can write it directly, without any session
    // behind it.
    mora_api_mode = 1;
    for (const Entry& e : kFunctions)
        EXPECT_EQ(e.call(), e.route == Route::Unchecked ? MORA_ERR_NOT_SUPPORTED : MORA_ERR_API_MODE) << e.name;
    EXPECT_EQ(mora_init(), MORA_ERR_API_MODE);
    // Without a session mora_deinit would normally answer MORA_ERR_NOT_INITIALIZED; here the
    // reserved mode is tested first and wins.
    EXPECT_EQ(mora_deinit(), MORA_ERR_API_MODE);
    char version[24] = {};
    EXPECT_EQ(mora_get_version(version), MORA_OK);
    // There is no TearDown to restore the mode. Left at 1, it would make mora_init fail in the
    // tests that follow.
    mora_api_mode = -1;
    EXPECT_EQ(mora, nullptr);
}

// The controller does not answer: the greeting and the power-mode query
// time out, mora_init reports it, and the session stays open with the
// commander not ready until mora_deinit.
TEST_F(AbsentController, SilentLineLeavesTheSessionOpenWithTheCommanderNotReady) {
    const auto start = Clock::now();
    // An error from mora_init does not always mean that there is no session. After a timeout the
    // caller still has to call mora_deinit, unlike the failure in which a lock cannot be opened.
    EXPECT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    const long took = elapsed_ms(start);
    // Two waits make 240 ms; the bound of 200 leaves room for timer rounding yet is more than a
    // single wait of 120 ms would take.
    EXPECT_GE(took, 200);  // two exchanges of 120 ms
    // A generous limit for slow machines that still catches a long series of retries or a hang.
    EXPECT_LT(took, 3000);
    // The checks below describe an open session and would dereference or compare the wrong state
    // without one, so these two are fatal.
    ASSERT_EQ(mora_api_mode, 0);
    ASSERT_NE(mora, nullptr);
    // The unanswered greeting still counts as initialised. Trying the controller again takes a
    // mora_deinit first.
    EXPECT_EQ(mora_init(), MORA_ERR_ALREADY_INITIALIZED);

    for (const Entry& e : kFunctions) {
        const int rc = e.call();
        switch (e.route) {
        case Route::Commander:
            // The commander that is not ready gives the same code as a missing session, so this
            // code alone does not tell the two apart. The operations in kNeverServed answer before
            // readiness matters, hence their different result.
            EXPECT_EQ(rc, kNeverServed.count(e.name) ? MORA_ERR_NOT_SUPPORTED : MORA_ERR_NOT_INITIALIZED) << e.name;
            break;
        // With a session open these two routes can no longer be told apart; the tests without a
        // session and in the reserved mode show the difference.
        case Route::Fixed:
        case Route::Unchecked:
            EXPECT_EQ(rc, MORA_ERR_NOT_SUPPORTED) << e.name;
            break;
        case Route::IOFrame:  // reaches the port-I/O backend, whatever it answers
            // The actual answer depends on the machine and its access rights, so only two codes
            // are ruled out. MORA_ERR_NOT_INITIALIZED would mean the call stopped at the state
            // check or went to the commander, and MORA_ERR_TIMEOUT that it found the I/O lock
            // busy.
            EXPECT_NE(rc, MORA_ERR_NOT_INITIALIZED) << e.name;
            EXPECT_NE(rc, MORA_ERR_TIMEOUT) << e.name;
            break;
        case Route::Special:
            // This call gets past the state check and then rejects its null pointer; with a real
            // pointer it succeeds below.
            EXPECT_EQ(rc, MORA_ERR_INVALID_PARAMETER) << e.name;
            break;
        }
    }
    // The frame's own argument checks and the functions without hardware.
    char count = 0, celsius = 0;
    unsigned int size = 0, done = 0;
    unsigned char data[16];
    // The number of inputs is known without touching a port, so an exact result can be expected on
    // any machine.
    EXPECT_EQ(mora_dio_get_input_number(&count), MORA_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(mora_storage_get_size(&size), MORA_OK);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(mora_sensor_read_cpu_temperature(nullptr), MORA_ERR_INVALID_PARAMETER);
    // A real pointer passes the argument check. What follows depends on the machine's sensor, so
    // nothing more is asked.
    EXPECT_NE(mora_sensor_read_cpu_temperature(&celsius), MORA_ERR_INVALID_PARAMETER);
    // The reported size is 256, so valid offsets run from 0 to 255 and 256 is the first one
    // refused, even for a single byte.
    EXPECT_EQ(mora_storage_read(256, data, 1, &done), MORA_ERR_OUT_OF_RANGE);
    // The offset, buffer and length are all acceptable here, which leaves the missing place for
    // the transferred count as the reason for the refusal.
    EXPECT_EQ(mora_storage_read(0, data, 1, nullptr), MORA_ERR_INVALID_PARAMETER);
    EXPECT_EQ(mora_storage_write_byte(300, 1), MORA_ERR_OUT_OF_RANGE);

    // Closing succeeds although mora_init had reported an error, since the session was open all
    // the same.
    EXPECT_EQ(mora_deinit(), MORA_OK);
    EXPECT_EQ(mora_api_mode, -1);
    EXPECT_EQ(mora, nullptr);
    EXPECT_EQ(mora_ioport, nullptr);
    EXPECT_EQ(ioport_op, nullptr);
    // Nothing is left for the next process to trip over.
    for (const std::string& name : {kCommandLock, kIOLock}) {
        // Both the lock file and the semaphore must go, as each could otherwise be found by a
        // later opening.
        EXPECT_FALSE(exists(lock_file(name))) << name;
        EXPECT_FALSE(exists(semaphore_file(name))) << name;
    }
    // And this process starts afresh too.
    EXPECT_EQ(mora_init(), MORA_ERR_TIMEOUT);
}

// A value other than -1, 0 and 1 counts as open for the calls and mora_deinit,
// and as refused for mora_init.
TEST_F(AbsentController, OtherModeValuesActAsOpenExceptForInit) {
    ASSERT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    // 7 is an arbitrary value outside the three with a meaning of their own; the session behind it
    // stays the one just opened.
    mora_api_mode = 7;
    float volts = 0;
    // In mode 0 the same call would answer MORA_ERR_ALREADY_INITIALIZED.
    EXPECT_EQ(mora_init(), MORA_ERR_API_MODE);
    EXPECT_EQ(mora_pm_get_voltage(&volts), MORA_ERR_NOT_INITIALIZED);  // from the commander
    // This is the line that proves the session counts as open: a failed state check would have
    // given MORA_ERR_NOT_INITIALIZED, the code the line above also gets from the commander.
    EXPECT_EQ(mora_battery_get_voltage(nullptr), MORA_ERR_NOT_SUPPORTED);
    // Any mode but -1 and 1 lets mora_deinit through, and it resets the mode to -1, not to the
    // value it found.
    EXPECT_EQ(mora_deinit(), MORA_OK);
    EXPECT_EQ(mora_api_mode, -1);
    EXPECT_EQ(mora, nullptr);
}

// While one process has the library open, a second one gets
// MORA_ERR_OPEN_FAILED and keeps the port-I/O functions; its leaving does
// not take the first one's locks away.
TEST_F(AbsentController, SecondProcessGetsOpenFailedAndKeepsPortIO) {
    // Declared before the child so that it inherits them, and destroyed after it, so a child still
    // waiting is killed before its pipes close.
    Pipe go, done;
    // Forked before the parent calls mora_init, so the child starts in mode -1 with no inherited
    // session. Each step has its own exit code, which lets the parent's failure message name the
    // step that went wrong.
    Child second([&]() -> int {
        if (go.get() != 'g')
            return 10;
        // The child opens the library only after the go byte, when the parent already owns it;
        // without that order either process could come first.
        if (mora_init() != MORA_ERR_OPEN_FAILED)
            return 1;
        // Unlike a lock that cannot be opened at all, a library owned by someone else still gives
        // a session. The error is the same, so a caller must look at the mode to tell whether
        // mora_deinit is due.
        if (mora_api_mode != 0)
            return 2;
        float volts;
        if (mora_pm_get_voltage(&volts) != MORA_ERR_NOT_INITIALIZED)
            return 3;
        char count = 0;
        // Port I/O has its own lock and is shared between processes, so it works here while the
        // commander is refused.
        if (mora_dio_get_input_number(&count) != MORA_OK || count != 4)
            return 4;
        if (mora_deinit() != MORA_OK)
            return 5;
        // Sent after mora_deinit, so the parent looks at the lock files once the second session
        // has closed.
        done.put('d');
        return 0;
    });
    // The parent must own the library before it sends the go byte. Its own result is a timeout
    // because it does get to try the silent controller.
    ASSERT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    go.put('g');
    // A child that stopped early sends nothing, and this then fails after 10 s instead of hanging.
    EXPECT_EQ(done.get(), 'd');
    EXPECT_EQ(second.reap(), 0);
    // The child's mora_deinit has run by now, so files still present show that it left them to the
    // remaining user.
    for (const std::string& name : {kCommandLock, kIOLock})
        EXPECT_TRUE(exists(lock_file(name))) << name << " removed while this process uses it";
    char count = 0;
    EXPECT_EQ(mora_dio_get_input_number(&count), MORA_OK);
    EXPECT_EQ(mora_deinit(), MORA_OK);
    // The last one to leave removes the files.
    for (const std::string& name : {kCommandLock, kIOLock})
        EXPECT_FALSE(exists(lock_file(name))) << name;
}

// A process killed with its session open, even while it holds the I/O lock,
// leaves nothing that keeps the next one from opening the library or doing
// port I/O.
TEST_F(AbsentController, AKilledSessionDoesNotBlockTheNextProcess) {
    // Created before the fork so that the child can report when it holds the lock.
    Pipe ready;
    Child victim([&]() -> int {
        // The child opens its own session, as the parent has none yet. The pointer is tested
        // before the lock is taken, and lock() returns 0 on success.
        if (mora_init() != MORA_ERR_TIMEOUT || !ioport_op || ioport_op->lock() != 0)
            return 1;
        ready.put('r');
        // Keeps the session open and the lock held until the kill, so neither mora_deinit nor any
        // destructor gets to clean up.
        pause();
        return 0;
    });
    // Fatal, because killing the child before it holds the lock would prove nothing. On failure
    // the destructor removes the child.
    ASSERT_EQ(ready.get(), 'r');
    victim.kill_now();
    // Expects 109, that is 100 plus signal 9. Once the child has been collected the kernel has
    // closed its descriptors and dropped the file locks tied to them, so the steps below do not
    // race with its death.
    EXPECT_EQ(victim.reap(), 100 + SIGKILL);
    EXPECT_TRUE(exists(lock_file(kIOLock)));  // left behind by the dead process

    // Not MORA_ERR_OPEN_FAILED: this process owns the library now and tries
    // the controller.
    EXPECT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    char count = 0;
    // Started after mora_init so that the controller's timeouts do not count against the limit
    // below.
    const auto start = Clock::now();
    EXPECT_EQ(mora_dio_get_input_number(&count), MORA_OK);
    ASSERT_NE(ioport_op, nullptr);
    // A limit of 0 means no waiting, so success shows the lock was free at this moment and did not
    // become free during a wait.
    EXPECT_EQ(ioport_op->timed_lock(0), 0) << "the dead process still holds the I/O lock";
    // The test took the lock itself and must give it back before the session closes.
    ioport_op->unlock();
    // Recovering from the dead holder must not cost a long wait.
    EXPECT_LT(elapsed_ms(start), 3000);
    EXPECT_EQ(mora_deinit(), MORA_OK);
}

// While someone else holds the I/O lock, each port-I/O function gives its
// own answer after the 120 ms waits; those that touch no hardware go on.
TEST_F(AbsentController, PortIOAnswersPerFunctionWhenTheIOLockStaysBusy) {
    ASSERT_EQ(mora_init(), MORA_ERR_TIMEOUT);
    // Made after mora_init, so the session opens normally and meets the busy lock only in the
    // calls below.
    OSMutex holder(kIOLock.c_str());  // a second opening excludes like another process
    ASSERT_EQ(holder.lock(), 0);
    // Real variables to point at, so that the calls pass their argument checks and get as far as
    // the lock.
    char level = 0, celsius = 0;
    mora_peripheral_voice_input voice;
    unsigned char data[4];
    unsigned int done = 0;
    // Uses std::function where the big table has a function pointer, since these lambdas capture
    // the local variables above.
    struct Case {
        const char* name;
        std::function<int()> call;
        int status;
    };
    for (const Case& k : {
             // The code for a busy lock is not uniform. Reads answer MORA_ERR_TIMEOUT, writing an
             // output or choosing the voice input answers MORA_ERR_BUSY, yet writing a storage
             // byte answers MORA_ERR_TIMEOUT like the reads. Callers may depend on these
             // differences.
             Case{"dio_read_input", [&] { return mora_dio_read_input(MORA_DIO_PIN_0, &level); }, MORA_ERR_TIMEOUT},
             Case{"dio_read_output", [&] { return mora_dio_read_output(MORA_DIO_PIN_0, &level); }, MORA_ERR_TIMEOUT},
             Case{"dio_write_output", [&] { return mora_dio_write_output(MORA_DIO_PIN_0, 1); }, MORA_ERR_BUSY},
             Case{"get_voice_input", [&] { return mora_peripheral_get_voice_input(&voice); }, MORA_ERR_TIMEOUT},
             Case{"set_voice_input", [&] { return mora_peripheral_set_voice_input(MORA_PERIPHERAL_VOICE_INPUT_1); },
                  MORA_ERR_BUSY},
             Case{"cpu_temperature", [&] { return mora_sensor_read_cpu_temperature(&celsius); }, MORA_ERR_TIMEOUT},
             Case{"storage_read", [&] { return mora_storage_read(0, data, 4, &done); }, MORA_ERR_TIMEOUT},
             Case{"storage_write_byte", [&] { return mora_storage_write_byte(0, 1); }, MORA_ERR_TIMEOUT},
         }) {
        SCOPED_TRACE(k.name);
        const auto start = Clock::now();
        EXPECT_EQ(k.call(), k.status);
        // Two waits of 120 ms make 240. The bound applies to each case, so a failed creation check
        // is not remembered: the next call waits for it again.
        EXPECT_GE(elapsed_ms(start), 200);  // the creation check's wait, then the call's
    }
    char count = 0;
    // The number of outputs is known without the lock, so a busy lock does not affect it.
    EXPECT_EQ(mora_dio_get_output_number(&count), MORA_OK);
    EXPECT_EQ(count, 4);
    // Released before the fixture closes the session, so mora_deinit does not meet a lock held by
    // this test.
    holder.unlock();
}

// A process-wide lock that cannot be opened fails mora_init cleanly: no
// session, nothing left behind, nothing thrown.
TEST_F(AbsentController, ALockThatCannotBeOpenedLeavesNoSession) {
    // Each lock is blocked in turn while the other stays available, so whatever was opened before
    // the failure has to be undone in either case.
    for (const std::string& name : {kCommandLock, kIOLock}) {
        SCOPED_TRACE(name);
        // A directory where the semaphore would be cannot be opened as one.
        const std::string blocker = semaphore_file(name);
        // This also fails if an earlier test left its semaphore behind, as the name would then be
        // taken; the error text tells that apart from missing rights.
        ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0) << std::strerror(errno);
        // The same code as for a library owned by another process, but here the mode stays -1 and
        // there is nothing for mora_deinit to close.
        EXPECT_EQ(mora_init(), MORA_ERR_OPEN_FAILED);
        EXPECT_EQ(mora_api_mode, -1);
        EXPECT_EQ(mora, nullptr);
        EXPECT_EQ(ioport_op, nullptr);
        // The lock file must be gone too, even though its semaphore could not be opened.
        EXPECT_FALSE(exists(lock_file(name)));
        // Removed before the next mora_init, which would otherwise fail on it again, as would
        // later tests.
        rmdir(blocker.c_str());
        // Reaching the controller's timeout shows that the failed attempt left no state in this
        // process that blocks a new one.
        EXPECT_EQ(mora_init(), MORA_ERR_TIMEOUT);
        // Closes the session so that the second round starts in mode -1; otherwise its mora_init
        // would answer MORA_ERR_ALREADY_INITIALIZED.
        EXPECT_EQ(mora_deinit(), MORA_OK);
    }
}

}  // namespace
