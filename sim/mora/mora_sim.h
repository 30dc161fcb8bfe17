// SPDX-License-Identifier: MIT
// Simulated system controller.
//
// A Controller serves the system controller's side of the ASCII line
// protocol on a pseudo-terminal: it reads command lines (ending in a
// carriage return), answers each with one line (ending in a line feed) from
// the state a controller keeps, sends notices (lines beginning with '['),
// records every command line, and can be scripted per command and given
// line faults. Tests use it in-process; the mora-sim tool wraps it.
//
// Everything the controller decides for itself (reply texts, error replies,
// ranges, power-on state) is collected in sim/mora/controller_choices.h.
#ifndef MORA_SIM_H
#define MORA_SIM_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "civil_time.h"
#include "faults.h"
#include "controller_state.h"
#include "wake_alarm.h"

namespace morasim {

// How the controller answers one command instead of its own answer.
struct Answer {
    enum Kind {
        Line,         // `text` as the reply line (line end added), command not acted on
        Raw,          // `text` written exactly as it is (a malformed or unended line), not acted on
        Nothing,      // no reply at all, command not acted on (as if it never arrived)
        NoticeFirst,  // `text` as a notice line, then the command's own reply
        Late,         // the command's own reply, `delay_ms` late
        Own,          // the command's own reply (to let a script pass one command)
    };
    Kind kind = Own;
    std::string text;
    unsigned delay_ms = 0;

    static Answer line(std::string t) { return {Line, std::move(t), 0}; }
    static Answer raw(std::string t) { return {Raw, std::move(t), 0}; }
    static Answer nothing() { return {Nothing, "", 0}; }
    static Answer notice_first(std::string t) { return {NoticeFirst, std::move(t), 0}; }
    static Answer late(unsigned ms) { return {Late, "", ms}; }
    static Answer own() { return {Own, "", 0}; }
};

// Faults of the controller-to-host line, applied to every line the
// controller sends (replies and notices) while set: garbage (never CR or
// LF) before a line, lines cut short or losing a byte, stalls. Fractions are
// of lines, 1.0 for every line; repeatable with the seed.
using LineFaults = simline::Faults;

class Controller {
public:
    // Opens a pseudo-terminal. With a link path, the controller also keeps a
    // symbolic link at that path pointing at the pseudo-terminal.
    Controller();
    explicit Controller(const std::string& link_path);
    // With a fixed path as well (/dev/ttyS0; "" for none), the process sees
    // the controller at that path: each pseudo-terminal is bound over it and
    // the bind verified (start() fails otherwise). Only for a process that
    // has entered a private mount namespace (simline's fixed_path.h), so
    // nothing outside it sees the bind.
    Controller(const std::string& link_path, const std::string& fixed_path);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Starts / stops the serving thread; start() returns 0 or -1.
    int start();
    void stop();
    // The pseudo-terminal's path, or the link path if one was given.
    std::string path() const;
    // The pseudo-terminal's own path (the device a bind mount needs).
    std::string device_path() const;
    // Why start() or replug() failed.
    std::string error() const;
    // Closes the pseudo-terminal (the host's reads fail, the link goes) /
    // opens a new one (the link is re-pointed); 0 or -1.
    void unplug();
    int replug();

    // --- state ------------------------------------------------------------
    State state() const;
    // Changes the state under the controller's lock; notices the change
    // calls for (ignition off, voltage below the post-boot threshold, an
    // alarm reading) are sent.
    void change(const std::function<void(State&)>& edit);
    // Sets the power-on state: no notices, and the settings become the ones
    // a reboot comes back with.
    void configure(const std::function<void(State&)>& edit);
    // Shorthands for what tests set most.
    void set_power_mode(int mode);                 // 1 to 3
    void set_voltage_count(uint16_t count);        // what "MCVG" answers
    void set_scale_reply(int mode, const std::string& reply);  // what "MCVU<mode>" answers
    void set_ignition(bool on);
    // The supply at `volts`, in counts of the current power mode's scale.
    void set_supply_voltage(double volts);
    void set_acceleration(int16_t x, int16_t y, int16_t z);    // g-sensor counts
    // The clock as the controller reads it now, and its week day.
    CivilTime rtc() const;
    int rtc_week_day() const;
    // The wake alarm bytes as stored, read as the host means them.
    WakeAlarm wake_alarm() const;

    // --- scripting ----------------------------------------------------------
    // Queues an answer for the next command whose word is `word` (any
    // command when empty); answers are used in the order queued.
    void script(const Answer& answer, const std::string& word = "");
    void clear_script();
    // While silent the controller records commands and answers none.
    void set_silent(bool silent);
    void set_line_faults(const LineFaults& faults);
    // Reboots now: what was not sent yet is lost, then the controller is
    // silent for a while and comes back with the saved settings.
    void reboot();
    bool rebooting() const;

    // --- notices (line end added) and raw bytes ---------------------------------
    void send_notice(const std::string& line);
    void send_raw(const std::string& bytes);
    void send_alarm_sample(int16_t x, int16_t y, int16_t z);  // "[GI:xxxxyyyyzzzz]"
    void send_power_off(int index);                           // 0 ignition, 1 low voltage
    // Alarm samples of the current reading, per_second of them, until
    // stopped (or stop()); a new stream replaces the one running.
    void start_alarm_stream(double per_second);
    void stop_alarm_stream();

    // --- observation --------------------------------------------------------------
    // Command lines received (without their carriage return), oldest first;
    // the oldest are forgotten beyond a bound.
    std::vector<std::string> commands() const;
    void clear_commands();
    // Waits for the next command line not yet returned by this function
    // (counted from the last clear); true with *line filled, false after
    // timeout_ms. A command is returned once its answer has been queued for
    // the line, so state() already shows its effect.
    bool wait_command(std::string* line, int timeout_ms);
    // The same for the commands that begin with `word` (a cursor of its own
    // per word).
    bool wait_command(const std::string& word, std::string* line, int timeout_ms);
    // Called on the serving thread for each command line (null: none).
    void on_command(std::function<void(const std::string&)> callback);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace morasim

#endif
