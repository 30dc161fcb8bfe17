// SPDX-License-Identifier: MIT
// Command engine of the simulated system controller (see engine.h): finds a
// command's handler by its word and runs it; works out the notices that a
// change of state calls for; keeps the clock and the watchdog.
#include "engine.h"

#include <chrono>
#include <cstdio>
#include <map>

#include "request.h"

namespace morasim {

namespace {

using Table = std::map<std::string, Handler>;

// Built on the first call and shared afterwards. Assignment through t[c.word] means that if two
// families listed the same word, the later family's handler would win.
const Table& command_table() {
    static const Table table = [] {
        Table t;
        for (const CommandList* family : {&system_commands(), &power_commands(), &clock_commands(),
                                          &peripheral_commands(), &sensor_commands(), &poe_commands()})
            for (const Command& c : *family)
                t[c.word] = c.handler;
        return t;
    }();
    return table;
}

// Command words are three or four capital letters, or "Hello", followed by
// arguments that may begin with letters too (hexadecimal digits), so the
// word is the longest known prefix.
const Table::value_type* find_command(const std::string& line) {
    // Longer prefixes go first so that a four-letter word is not taken for a three-letter one:
    // "MCS71" is tried as "MCS71", "MCS7" and then "MCS". A line under three characters matches
    // nothing.
    const Table& t = command_table();
    for (size_t len : {size_t(5), size_t(4), size_t(3)}) {
        if (line.size() < len)
            continue;
        auto it = t.find(line.substr(0, len));
        if (it != t.end())
            return &*it;
    }
    return nullptr;
}

int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

Engine::Engine(Clock::time_point now)
    : rtc_base_seconds(unix_seconds_now()), rtc_base_time(now), watchdog_start(now) {
    // Gives a reboot that comes before any save the power-on settings to return to.
    saved = st.settings;
}

Output Engine::handle(const std::string& line, Clock::time_point now) {
    // Runs before the handler so that expiries already due are counted with the old period, even
    // if this command changes or stops the watchdog.
    advance_watchdog(now);
    Conditions before = conditions();
    Output out;
    const Table::value_type* command = find_command(line);
    if (!command) {
        out.lines.push_back(choice::kErrUnknown);
        return out;
    }
    std::string args = line.substr(command->first.size());
    Request r{*this, st, args, now, out};
    command->second(r);
    // Notices the command's effect calls for go out after its reply.
    std::vector<std::string> notices;
    notices_for(before, &notices);
    out.lines.insert(out.lines.end(), notices.begin(), notices.end());
    return out;
}

// Applies a change that does not come from a command line and returns the notices it causes. The
// sensor switches and the alarm threshold are read after the edit, so an edit that also turns them
// on takes effect for its own reading.
std::vector<std::string> Engine::change(const std::function<void(State&)>& edit, Clock::time_point now) {
    advance_watchdog(now);
    Conditions before = conditions();
    std::array<int16_t, 3> old_reading = st.measured.acceleration;
    edit(st);
    std::vector<std::string> notices;
    const Settings& s = st.settings;
    const std::array<int16_t, 3>& a = st.measured.acceleration;
    if (a != old_reading && st.board.gsensor && s.gsensor_on && s.alarm_notices) {
        // Threshold 0x20 gives 32 * 16 = 512 counts: a reading of 512 stays quiet, while 513 or
        // -513 raises the notice.
        int limit = 16 * int(s.gsensor_alarm_threshold);
        bool beyond = false;
        for (int16_t v : a)
            beyond |= (v < 0 ? -int(v) : int(v)) > limit;
        // The casts to uint16_t keep a negative count to four digits: -256 becomes FF00 rather
        // than FFFFFF00.
        if (beyond)
            notices.push_back("[GI:" + hex(uint16_t(a[0]), 4) + hex(uint16_t(a[1]), 4) + hex(uint16_t(a[2]), 4) +
                              "]");
    }
    notices_for(before, &notices);
    return notices;
}

// Unlike change(), this raises no notices, and it updates the saved copy too, so the edited
// settings survive a reboot.
void Engine::configure(const std::function<void(State&)>& edit) {
    edit(st);
    saved = st.settings;
}

void Engine::reboot(Clock::time_point now) {
    st.settings = saved;
    ++st.measured.reboots;
    // Without this, time that passed before the reboot would count against the restored watchdog
    // period.
    watchdog_start = now;
}

Engine::Conditions Engine::conditions() const {
    const Settings& s = st.settings;
    int mode = s.power_mode >= 1 && s.power_mode <= 3 ? s.power_mode : choice::kPowerOnPowerMode;
    // The comparison is strict: with the default threshold 0x043E (1086), a count of 1085 is low
    // and 1086 is not. Protection that is off reads as not low, so turning it on while the voltage
    // is already low counts as a fall.
    return {st.measured.ignition, s.lvp_postboot && st.measured.voltage_count < s.lvp_threshold[mode][1]};
}

void Engine::notices_for(const Conditions& before, std::vector<std::string>* out) const {
    Conditions now = conditions();
    // Only the change between the two snapshots matters, so a condition that persists is not
    // announced again.
    if (before.ignition && !now.ignition)
        out->push_back(choice::kIgnitionOffNotice);
    if (!before.low_voltage && now.low_voltage)
        out->push_back(choice::kLowVoltageNotice);
}

// --- clock --------------------------------------------------------------------

CivilTime Engine::rtc(Clock::time_point now) const {
    return from_seconds(rtc_base_seconds + whole_seconds(now - rtc_base_time));
}

int Engine::rtc_week_day(Clock::time_point now) const {
    int64_t seconds = rtc_base_seconds + whole_seconds(now - rtc_base_time);
    return (week_day_of(seconds) + week_day_offset) % 7;
}

void Engine::set_rtc(const CivilTime& t, int week_day, Clock::time_point now) {
    rtc_base_seconds = to_seconds(t);
    rtc_base_time = now;
    // The offset is kept in 0 to 6; adding 7 is needed because % can give a negative result. If
    // the date computes to week day 3 and the host sets 1, the offset is 5, and (3 + 5) % 7 reads
    // back as 1.
    week_day_offset = ((week_day - week_day_of(rtc_base_seconds)) % 7 + 7) % 7;
}

// --- watchdog -----------------------------------------------------------------

void Engine::advance_watchdog(Clock::time_point now) {
    const Settings& s = st.settings;
    // The zero check also protects the division below.
    if (!s.watchdog_enabled || s.watchdog_period == 0)
        return;
    int64_t elapsed = whole_seconds(now - watchdog_start);
    if (elapsed < s.watchdog_period)
        return;
    // Each expiry would reset the host; the next period starts at once.
    int64_t expiries = elapsed / s.watchdog_period;
    st.measured.watchdog_expiries += unsigned(expiries);
    // Moves the start by whole periods only, keeping the remainder: with period 60 and 130 seconds
    // elapsed, two expiries are counted and 10 seconds of the next period have already run.
    watchdog_start += std::chrono::seconds(expiries * s.watchdog_period);
}

uint16_t Engine::watchdog_left(Clock::time_point now) {
    // Brings the elapsed time below a nonzero period first, so the subtraction below gives 1 to
    // the full period.
    advance_watchdog(now);
    const Settings& s = st.settings;
    if (!s.watchdog_enabled)
        return s.watchdog_period;
    return uint16_t(s.watchdog_period - whole_seconds(now - watchdog_start));
}

void Engine::watchdog_restart(Clock::time_point now) { watchdog_start = now; }

// --- shared request helpers -----------------------------------------------------

bool Request::fields(std::initializer_list<Field> layout, unsigned* values) {
    // The layout must consume the arguments exactly. On failure the error reply has already been
    // sent, so callers just return, and values may be partly filled.
    size_t pos = 0;
    for (const Field& f : layout) {
        unsigned v = 0;
        for (int i = 0; i < f.width; ++i, ++pos) {
            // Past the end, '\0' fails the digit test, so arguments that are too short are refused
            // like a bad character.
            char c = pos < args.size() ? args[pos] : '\0';
            int digit = c >= '0' && c <= '9' ? c - '0'
                        : f.hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                        : f.hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : -1;
            if (digit < 0) {
                reply(choice::kErrUnknown);
                return false;
            }
            v = v * (f.hex ? 16 : 10) + unsigned(digit);
        }
        *values++ = v;
    }
    if (pos != args.size()) {
        reply(choice::kErrUnknown);
        return false;
    }
    return true;
}

// The empty layout never writes through the null pointer; any argument at all gets the error
// reply.
bool Request::no_args() { return fields({}, nullptr); }

// The width is a minimum: a value needing more digits is printed in full, not cut.
std::string hex(unsigned value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, value);
    return buf;
}

void reply_flag(Request& r, bool on) {
    if (r.no_args())
        r.reply(std::string(1, flag(on)));
}

void reply_hex(Request& r, unsigned value, int width) {
    if (r.no_args())
        r.reply(hex(value, width));
}

void set_flag(Request& r, bool& field) {
    unsigned v;
    if (!r.fields({D(1)}, &v))
        return;
    // A digit from 2 to 9 is readable but refused, whereas a non-digit has already been answered
    // as unknown. The field keeps its value in both cases.
    if (v > 1)
        return r.reply(choice::kErrRejected);
    field = v == 1;
    r.ok();
}

void set_hex16(Request& r, uint16_t& field) {
    unsigned v;
    if (!r.fields({X(4)}, &v))
        return;
    // Four hex digits reach at most FFFF, so the cast loses nothing.
    field = uint16_t(v);
    r.ok();
}

void count_request(Request& r, unsigned& counter) {
    // A request with stray arguments is answered with an error and not counted.
    if (!r.no_args())
        return;
    ++counter;
    r.ok();
}

}  // namespace morasim
