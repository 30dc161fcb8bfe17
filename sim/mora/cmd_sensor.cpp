// SPDX-License-Identifier: MIT
// The g-sensor (on/off, readings, resolution, thresholds, alarm notices)
// and the pressure sensor (on/off, pressure, temperature).
#include "request.h"

namespace morasim {

namespace {

// Every command of a sensor the board lacks answers that sensor's error.
template <Handler H>
void needs_gsensor(Request& r) {
    // Tested before the arguments are parsed, so even a malformed command gets the absent error on
    // such a board. The handler is a template argument, which makes each wrapped version a plain
    // function that fits the command table.
    if (!r.s.board.gsensor)
        return r.reply(choice::kErrGsensorAbsent);
    H(r);
}

template <Handler H>
void needs_psensor(Request& r) {
    if (!r.s.board.psensor)
        return r.reply(choice::kErrPsensorAbsent);
    H(r);
}

void on_off(Request& r, bool& field, bool on) {
    // Switching on a sensor that is on already is no error; the flag is stored again and the
    // answer is the same.
    if (!r.no_args())
        return;
    field = on;
    r.ok();
}

void reply_on_off(Request& r, bool on) {
    if (r.no_args())
        r.reply(on ? choice::kOn : choice::kOff);
}

// "<word>XX": a byte value, at most `max`.
void set_byte(Request& r, uint8_t& field, unsigned max = 0xFF) {
    unsigned v;
    if (!r.fields({X(2)}, &v))
        return;
    // The default limit lets every two-digit value through; of the callers here, the resolution
    // alone sets a lower one.
    if (v > max)
        return r.reply(choice::kErrRejected);
    field = uint8_t(v);
    r.ok();
}

// --- g-sensor ---------------------------------------------------------------------

Settings& gs(Request& r) { return r.s.settings; }

// Changes the flag alone: resolution and thresholds survive switching off and on, and can be set
// while the sensor is off.
void gsensor_on(Request& r) { on_off(r, gs(r).gsensor_on, true); }
void gsensor_off(Request& r) { on_off(r, gs(r).gsensor_on, false); }
void gsensor_state(Request& r) { reply_on_off(r, gs(r).gsensor_on); }

void gsensor_reading(Request& r) {
    if (!r.no_args())
        return;
    // A sensor that is off still answers at full length, 'I' and twelve zeros, as long as the 'V'
    // reply below.
    if (!gs(r).gsensor_on)
        return r.reply("I000000000000");
    const std::array<int16_t, 3>& a = r.s.measured.acceleration;
    // The casts keep the 16-bit two's complement pattern, so negative readings fit four digits:
    // -32768 is sent as 8000.
    r.reply("V" + hex(uint16_t(a[0]), 4) + hex(uint16_t(a[1]), 4) + hex(uint16_t(a[2]), 4));
}

void get_resolution(Request& r) { reply_hex(r, gs(r).gsensor_resolution, 2); }
void set_resolution(Request& r) { set_byte(r, gs(r).gsensor_resolution, choice::kMaxResolution); }
void get_wakeup_threshold(Request& r) { reply_hex(r, gs(r).gsensor_wakeup_threshold, 2); }
void set_wakeup_threshold(Request& r) { set_byte(r, gs(r).gsensor_wakeup_threshold); }
void get_alarm_threshold(Request& r) { reply_hex(r, gs(r).gsensor_alarm_threshold, 2); }
void set_alarm_threshold(Request& r) { set_byte(r, gs(r).gsensor_alarm_threshold); }

void alarm_notices(Request& r) {
    unsigned code;
    if (!r.fields({X(2)}, &code))
        return;
    // Any code but 00 turns the notices on; the code itself is not kept.
    gs(r).alarm_notices = code != 0;
    r.ok();
}

// --- pressure sensor -------------------------------------------------------------------

void psensor_on(Request& r) { on_off(r, gs(r).psensor_on, true); }
void psensor_off(Request& r) { on_off(r, gs(r).psensor_on, false); }
void psensor_state(Request& r) { reply_on_off(r, gs(r).psensor_on); }

void pressure(Request& r) {
    if (!r.no_args())
        return;
    // Eight digits for a 32-bit value. When the sensor is off, the reply is a bare "I", without
    // the zeros the g-sensor pads with.
    r.reply(gs(r).psensor_on ? "P" + hex(uint32_t(r.s.measured.pressure), 8) : "I");
}

// "PSPG" alone asks the pressure; with a port digit it is the PoE power query.
void pspg(Request& r) {
    // The presence check applies to this form only. A port query goes on to the PoE handler, which
    // makes its own board check, so it works on a board without a pressure sensor.
    if (r.args.empty())
        return needs_psensor<pressure>(r);
    poe_power_status(r);
}

void temperature(Request& r) {
    if (!r.no_args())
        return;
    // The cast keeps the low 16 bits, so a negative temperature goes out in two's complement.
    r.reply(gs(r).psensor_on ? "T" + hex(uint16_t(r.s.measured.temperature), 4) : "I");
}

}  // namespace

const CommandList& sensor_commands() {
    // A new sensor command needs its wrapper here, or it would act on a sensor the board lacks.
    // PSPG is entered bare because its check depends on the argument.
    static const CommandList list = {
        {"GSO", needs_gsensor<gsensor_on>},
        {"GSF", needs_gsensor<gsensor_off>},
        {"GSG", needs_gsensor<gsensor_state>},
        {"GSV", needs_gsensor<gsensor_reading>},
        {"GSRG", needs_gsensor<get_resolution>},
        {"GSRS", needs_gsensor<set_resolution>},
        {"GSWG", needs_gsensor<get_wakeup_threshold>},
        {"GSWS", needs_gsensor<set_wakeup_threshold>},
        {"GSIG", needs_gsensor<get_alarm_threshold>},
        {"GSIS", needs_gsensor<set_alarm_threshold>},
        {"ARGI", needs_gsensor<alarm_notices>},
        {"PSO", needs_psensor<psensor_on>},
        {"PSF", needs_psensor<psensor_off>},
        {"PSG", needs_psensor<psensor_state>},
        {"PSPG", pspg},
        {"PSTG", needs_psensor<temperature>},
    };
    return list;
}

}  // namespace morasim
