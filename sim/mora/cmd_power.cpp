// SPDX-License-Identifier: MIT
// Power management: ignition, wake-up sources, shutdown masks, supply
// voltage, alive and AT modes, event delays, power mode, low-voltage
// protection and forced shutdown.
#include <cstdio>

#include "request.h"

namespace morasim {

namespace {

// Serves the power commands by reading measured values and reading or changing settings, with the
// board description deciding which flag positions exist. The setters written out here parse first,
// check next and store last, so a refused command changes nothing. The small argument checks send
// the error reply themselves and return false, so their callers just stop. They are chained after
// the parsing and ahead of any array access, because the checked numbers serve as indexes.
Settings& settings(Request& r) { return r.s.settings; }

// Commands that carry a power mode digit refuse modes other than 1 to 3.
bool power_mode_arg(Request& r, unsigned mode) {
    // The mode later indexes the per-mode arrays, so this must run before any such access. On
    // false the reply has been sent, and the caller must not send another.
    if (mode >= 1 && mode <= 3)
        return true;
    r.reply(choice::kErrRejected);
    return false;
}

void reply_pair(Request& r, bool first, bool second) {
    if (r.no_args())
        r.reply({flag(first), flag(second)});
}

// "<word>CC": two flag characters '0' / '1'.
void set_pair(Request& r, bool& first, bool& second) {
    const std::string& a = r.args;
    // A wrong length and a wrong character get different errors: "012" is unknown, "02" is
    // rejected.
    if (a.size() != 2)
        return r.reply(choice::kErrUnknown);
    for (char c : a)
        if (c != '0' && c != '1')
            return r.reply(choice::kErrRejected);
    // Both characters have been checked by now, so "12" does not change the first flag and then
    // fail on the second.
    first = a[0] == '1';
    second = a[1] == '1';
    r.ok();
}

// --- ignition and wake-up sources ---------------------------------------------

void get_ignition_mode(Request& r) {
    if (r.no_args())
        r.reply(std::to_string(settings(r).ignition_mode));
}

void set_ignition_mode(Request& r) {
    unsigned mode;
    if (!r.fields({D(1)}, &mode))
        return;
    // Ignition modes have a range of their own, 1 and 2, so power_mode_arg, which also lets 3
    // through, does not fit here.
    if (mode != 1 && mode != 2)
        return r.reply(choice::kErrRejected);
    settings(r).ignition_mode = int(mode);
    r.ok();
}

void get_ignition(Request& r) {
    if (r.no_args())
        r.reply(r.s.measured.ignition ? choice::kOn : choice::kOff);
}

// A row of flags, one per position, '-' where the board lacks the item:
// "<word>" reads it, "<word>PV" sets position P to V.
template <size_t N>
void get_flags(Request& r, const std::array<bool, N>& present, const std::array<bool, N>& on) {
    if (!r.no_args())
        return;
    std::string row;
    // With three positions, the middle one missing, and the first switched on, the row reads
    // "1-0". The stored flag of a missing item is not shown, whatever its value.
    for (size_t i = 0; i < N; ++i)
        row += present[i] ? flag(on[i]) : '-';
    r.reply(row);
}

template <size_t N>
void set_flag_at(Request& r, const std::array<bool, N>& present, std::array<bool, N>& on) {
    unsigned v[2];
    if (!r.fields({D(1), D(1)}, v))
        return;
    // The bound is tested first, since present[] must not be read beyond N. A position past the
    // end and one the board lacks get the same answer.
    if (v[0] >= N || !present[v[0]])
        return r.reply(choice::kErrNotSupported);
    // Comes after the position test, so a bad value for a missing item is reported as not
    // supported.
    if (v[1] > 1)
        return r.reply(choice::kErrRejected);
    on[v[0]] = v[1] == 1;
    r.ok();
}

// The board array and the settings array must have the same length, or the template does not
// compile.
void get_wake_mask(Request& r) { get_flags(r, r.s.board.wake_sources, settings(r).wake_enabled); }
void set_wake_mask(Request& r) { set_flag_at(r, r.s.board.wake_sources, settings(r).wake_enabled); }
void get_wakeup_source(Request& r) { reply_hex(r, r.s.measured.wakeup_code, 2); }

// --- power-off alarm and shutdown masks ------------------------------------------

void get_power_off_alarm(Request& r) { reply_flag(r, settings(r).power_off_alarm); }
void set_power_off_alarm(Request& r) { set_flag(r, settings(r).power_off_alarm); }

void get_shutdown_masks(Request& r) { get_flags(r, r.s.board.shutdown_masks, settings(r).shutdown_mask); }
void set_shutdown_mask(Request& r) { set_flag_at(r, r.s.board.shutdown_masks, settings(r).shutdown_mask); }

// --- voltage, modes, delays ------------------------------------------------------------

void get_voltage(Request& r) { reply_hex(r, r.s.measured.voltage_count, 4); }

void get_scale(Request& r) {
    unsigned mode;
    // The order matters: mode has no value until fields succeeds, and is no valid index until
    // power_mode_arg accepts it.
    if (r.fields({D(1)}, &mode) && power_mode_arg(r, mode))
        r.reply(settings(r).scale_reply[mode]);
}

void get_power_mode(Request& r) {
    if (!r.no_args())
        return;
    char text[8];
    // Two decimal digits, while set_power_mode reads two hex digits. For modes 1 to 3 both
    // notations agree.
    std::snprintf(text, sizeof text, "%02d", settings(r).power_mode);
    r.reply(text);
}

void set_power_mode(Request& r) {
    unsigned mode;
    // "03" is mode 3; "10" is read as 16 and refused.
    if (r.fields({X(2)}, &mode) && power_mode_arg(r, mode)) {
        settings(r).power_mode = int(mode);
        r.ok();
    }
}

void get_alive_at(Request& r) { reply_pair(r, settings(r).alive_mode, settings(r).at_mode); }
void set_alive_at(Request& r) { set_pair(r, settings(r).alive_mode, settings(r).at_mode); }

bool event_arg(Request& r, unsigned event) {
    // One digit can reach 9, so the number is held below kEventCount before it indexes
    // event_delay.
    if (event < choice::kEventCount)
        return true;
    r.reply(choice::kErrRejected);
    return false;
}

void get_event_delay(Request& r) {
    unsigned event;
    if (r.fields({D(1)}, &event) && event_arg(r, event))
        r.reply(hex(settings(r).event_delay[event], 4));
}

void set_event_delay(Request& r) {
    unsigned v[2];
    // The event digit is followed by four hex digits: "0003C" sets the delay of event 0 to 60. Any
    // 16-bit delay is accepted, zero included.
    if (r.fields({D(1), X(4)}, v) && event_arg(r, v[0])) {
        settings(r).event_delay[v[0]] = uint16_t(v[1]);
        r.ok();
    }
}

// --- low-voltage protection ---------------------------------------------------------

void get_lvp_range(Request& r) {
    unsigned mode;
    // Twelve hex digits in a fixed order: lowest, highest, default. The first two are the limits
    // set_lvp_threshold enforces.
    if (r.fields({D(1)}, &mode) && power_mode_arg(r, mode))
        r.reply(hex(choice::kLvpLowest[mode], 4) + hex(choice::kLvpHighest[mode], 4) +
                hex(choice::kLvpDefault[mode], 4));
}

// Threshold index 0 is the pre-boot one, 1 the post-boot one.
bool threshold_arg(Request& r, unsigned which) {
    if (which <= 1)
        return true;
    r.reply(choice::kErrRejected);
    return false;
}

void get_lvp_threshold(Request& r) {
    unsigned v[2];
    if (r.fields({D(1), D(1)}, v) && power_mode_arg(r, v[0]) && threshold_arg(r, v[1]))
        r.reply(hex(settings(r).lvp_threshold[v[0]][v[1]], 4));
}

void set_lvp_threshold(Request& r) {
    unsigned v[3];
    // The mode has to pass before the limits below are looked up with it.
    if (!r.fields({D(1), D(1), X(4)}, v) || !power_mode_arg(r, v[0]) || !threshold_arg(r, v[1]))
        return;
    // Both limits are themselves allowed. They depend on the mode, so a threshold good for one
    // mode may be refused for another.
    if (v[2] < choice::kLvpLowest[v[0]] || v[2] > choice::kLvpHighest[v[0]])
        return r.reply(choice::kErrRejected);
    settings(r).lvp_threshold[v[0]][v[1]] = uint16_t(v[2]);
    r.ok();
}

void reset_lvp_thresholds(Request& r) {
    unsigned mode;
    if (r.fields({D(1)}, &mode) && power_mode_arg(r, mode)) {
        // Sets the pre-boot and the post-boot threshold of this one mode to the same default; the
        // other modes keep theirs.
        settings(r).lvp_threshold[mode] = {{choice::kLvpDefault[mode], choice::kLvpDefault[mode]}};
        r.ok();
    }
}

// The pre-boot flag comes first here and in the setter, so a reply can be sent back unchanged as
// arguments.
void get_lvp_enables(Request& r) { reply_pair(r, settings(r).lvp_preboot, settings(r).lvp_postboot); }
void set_lvp_enables(Request& r) { set_pair(r, settings(r).lvp_preboot, settings(r).lvp_postboot); }

// --- forced shutdown --------------------------------------------------------------------

void get_force_shutdown(Request& r) { reply_flag(r, settings(r).force_shutdown); }
void set_force_shutdown(Request& r) { set_flag(r, settings(r).force_shutdown); }
void get_force_shutdown_delay(Request& r) { reply_hex(r, settings(r).force_shutdown_delay, 4); }
void set_force_shutdown_delay(Request& r) { set_hex16(r, settings(r).force_shutdown_delay); }

}  // namespace

const CommandList& power_commands() {
    // MCVU, MCUG, MCPR and MCPG read a value but still need digits after the word, to say which
    // mode, event or threshold is meant.
    static const CommandList list = {
        {"IGMG", get_ignition_mode},   {"IGMS", set_ignition_mode},  {"IGNG", get_ignition},
        {"WKMG", get_wake_mask},       {"WKMS", set_wake_mask},      {"WKPG", get_wakeup_source},
        {"MPAG", get_power_off_alarm}, {"MPAS", set_power_off_alarm}, {"SDMG", get_shutdown_masks},
        {"SDMS", set_shutdown_mask},   {"MCVG", get_voltage},        {"MCVU", get_scale},
        {"MCBG", get_power_mode},      {"MCBS", set_power_mode},     {"MCAG", get_alive_at},
        {"MCAS", set_alive_at},        {"MCUG", get_event_delay},    {"MCUS", set_event_delay},
        {"MCPR", get_lvp_range},       {"MCPG", get_lvp_threshold},  {"MCPS", set_lvp_threshold},
        {"MCPD", reset_lvp_thresholds}, {"MCCG", get_lvp_enables},   {"MCCS", set_lvp_enables},
        {"MSSG", get_force_shutdown},  {"MSSS", set_force_shutdown}, {"MSDG", get_force_shutdown_delay},
        {"MSDS", set_force_shutdown_delay},
    };
    return list;
}

}  // namespace morasim
