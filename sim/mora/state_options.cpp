// SPDX-License-Identifier: MIT
// State options of mora-sim (see state_options.h): one row per option.
#include "state_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morasim {

const char kStateOptionsHelp[] =
    "  --voltage VOLTS     supply voltage (default 12.708), in counts of the\n"
    "                      power mode's scale\n"
    "  --power-mode N      power mode 1 to 3 (default 3)\n"
    "  --ignition on|off   ignition state (default on)\n"
    "  --wakeup-code HEX   last wake-up source code (default 20)\n"
    "  --platform NAME     platform name, at most 12 characters\n"
    "  --fw MAJOR.MINOR    firmware version (default 1.23)\n"
    "  --no-gsensor        the board has no g-sensor\n"
    "  --no-psensor        the board has no pressure sensor\n"
    "  --no-poe            the board has no PoE ports\n"
    "  --no-sim-switch     the board has one SIM slot only\n";

namespace {

using Edit = std::function<void(State&)>;

// Succeeds only if the whole text is one finite number: "12.7V" leaves end at the V, an empty text
// leaves end at s, and isfinite() turns away "inf" and "nan", which strtod reads without setting
// errno.
bool parse_number(const char* s, double* out) {
    char* end;
    errno = 0;
    *out = std::strtod(s, &end);
    return errno == 0 && end != s && *end == '\0' && std::isfinite(*out);
}

// Takes whole numbers from 0 to max. strtoul accepts a leading minus and negates the value in
// unsigned arithmetic, so the sign is refused separately instead of relying on the range check.
bool parse_unsigned(const char* s, int base, unsigned max, unsigned* out) {
    char* end;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, base);
    if (errno || end == s || *end || v > max || s[0] == '-')
        return false;
    *out = unsigned(v);
    return true;
}

// Options with a value: the parser turns the value into an edit, or fails.
struct ValueOption {
    const char* name;
    bool (*parse)(const char* value, Edit* edit);
    // Needed where an edit reads what another option sets: "--voltage 24 --power-mode 1" must use
    // the scale of mode 1 although the voltage comes first.
    bool last = false;  // applied after the other options
};

const ValueOption kValueOptions[] = {
    {"--voltage",
     [](const char* v, Edit* e) {
         double volts;
         // Accepts 0 up to but not including 1000 volts. The count is worked out when the edit
         // runs, not here, because the scale depends on the state at that time. An edit already
         // filled in when the upper limit fails does no harm, as the caller drops it on false.
         if (!parse_number(v, &volts) || volts < 0)
             return false;
         *e = [volts](State& s) { s.measured.voltage_count = voltage_count(s, volts); };
         return volts < 1000;
     },
     true},
    {"--power-mode",
     [](const char* v, Edit* e) {
         unsigned mode;
         // The parser's maximum refuses 4 and above, the second test refuses 0.
         if (!parse_unsigned(v, 10, 3, &mode) || mode < 1)
             return false;
         *e = [mode](State& s) { s.settings.power_mode = int(mode); };
         return true;
     }},
    {"--ignition",
     [](const char* v, Edit* e) {
         if (std::strcmp(v, "on") != 0 && std::strcmp(v, "off") != 0)
             return false;
         bool on = std::strcmp(v, "on") == 0;
         *e = [on](State& s) { s.measured.ignition = on; };
         return true;
     }},
    {"--wakeup-code",
     [](const char* v, Edit* e) {
         unsigned code;
         // Read as hexadecimal, so "20" stores 0x20 (32 decimal); the limit of 0xFF keeps the cast
         // to one byte lossless.
         if (!parse_unsigned(v, 16, 0xFF, &code))
             return false;
         *e = [code](State& s) { s.measured.wakeup_code = uint8_t(code); };
         return true;
     }},
    {"--platform",
     [](const char* v, Edit* e) {
         std::string name = v;
         // Stricter than the help text, which gives only the length: an empty name, white space
         // and an asterisk are refused too.
         if (name.empty() || name.size() > 12 || name.find_first_of(" \t\r\n*") != std::string::npos)
             return false;
         *e = [name](State& s) { s.board.platform_name = name; };
         return true;
     }},
    {"--fw",
     [](const char* v, Edit* e) {
         std::string text = v;
         size_t dot = text.find('.');
         unsigned major, minor;
         // Splits at the first dot and reads both sides as whole numbers: "1.23" gives 1 and 23,
         // "1.05" gives minor 5. "1." fails on its empty minor part and "1.2.3" because "2.3" is
         // not a whole number.
         if (dot == std::string::npos || !parse_unsigned(text.substr(0, dot).c_str(), 10, 999, &major) ||
             !parse_unsigned(text.substr(dot + 1).c_str(), 10, 999, &minor))
             return false;
         *e = [major, minor](State& s) {
             s.board.firmware_major = int(major);
             s.board.firmware_minor = int(minor);
         };
         return true;
     }},
};

// Options without a value; their edits capture nothing, so a plain function pointer is enough.
struct FlagOption {
    const char* name;
    void (*edit)(State&);
};

const FlagOption kFlagOptions[] = {
    {"--no-gsensor", [](State& s) { s.board.gsensor = false; }},
    {"--no-psensor", [](State& s) { s.board.psensor = false; }},
    {"--no-poe", [](State& s) { s.board.poe = false; }},
    {"--no-sim-switch", [](State& s) { s.board.sim_switch = false; }},
};

}  // namespace

int parse_state_option(int argc, char** argv, int* i, StateEdits* edits, const char* program) {
    const char* a = argv[*i];
    for (const FlagOption& f : kFlagOptions) {
        if (std::strcmp(a, f.name) == 0) {
            // *i stays on the option itself, since there is no value to skip and the caller's loop
            // steps past it.
            edits->first.push_back(f.edit);
            return 1;
        }
    }
    for (const ValueOption& o : kValueOptions) {
        if (std::strcmp(a, o.name) != 0)
            continue;
        Edit edit;
        // The bounds test comes first, so an option at the end of the command line never has a
        // missing value parsed. On failure neither *i nor *edits has changed.
        if (*i + 1 >= argc || !o.parse(argv[*i + 1], &edit)) {
            std::fprintf(stderr, "%s: bad or missing value for %s (see --help)\n", program, a);
            return -1;
        }
        // Edits are appended, not replaced: when an option is repeated, both edits run in order
        // and the later value stands.
        ++*i;
        (o.last ? edits->last : edits->first).push_back(edit);
        return 1;
    }
    return 0;
}

}  // namespace morasim
