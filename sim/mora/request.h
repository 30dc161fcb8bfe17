// SPDX-License-Identifier: MIT
// One command as its handler sees it, and the helpers every handler shares:
// reading the fixed-format arguments, answering, and the get/set patterns
// that most commands are made of.
#ifndef MORA_SIM_REQUEST_H
#define MORA_SIM_REQUEST_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine.h"

namespace morasim {

// One argument field: `width` decimal or hexadecimal digits.
struct Field {
    bool hex;
    int width;
};
constexpr Field D(int width) { return Field{false, width}; }
constexpr Field X(int width) { return Field{true, width}; }

struct Request {
    Engine& engine;
    State& s;
    const std::string& args;  // the characters after the command word
    Clock::time_point now;
    Output& out;

    void reply(const std::string& line) { out.lines.push_back(line); }
    void ok() { reply(choice::kOk); }
    // Reads the arguments as exactly these fields into values[]. On any
    // mismatch it answers the unreadable-command error and returns false.
    bool fields(std::initializer_list<Field> layout, unsigned* values);
    bool no_args();  // the same for a command without arguments
};

using Handler = void (*)(Request&);
struct Command {
    const char* word;
    Handler handler;
};
using CommandList = std::vector<Command>;

// Each family's commands (one file each).
const CommandList& system_commands();
const CommandList& power_commands();
const CommandList& clock_commands();
const CommandList& peripheral_commands();
const CommandList& sensor_commands();
const CommandList& poe_commands();
// "PSPG" with a port digit (the word without one is the pressure query).
void poe_power_status(Request& r);

// --- shared answers ---------------------------------------------------------
std::string hex(unsigned value, int width);  // upper case, zero-padded
inline char flag(bool on) { return on ? '1' : '0'; }
void reply_flag(Request& r, bool on);
void reply_hex(Request& r, unsigned value, int width);
// "<word>" with no arguments answers the value.
// "<word>D" with 0 or 1 sets a flag (another digit is refused).
void set_flag(Request& r, bool& field);
// "<word>XXXX" sets a 16-bit value.
void set_hex16(Request& r, uint16_t& field);
// A request carried out by counting it (the simulator only records it).
void count_request(Request& r, unsigned& counter);

}  // namespace morasim

#endif
