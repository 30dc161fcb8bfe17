// SPDX-License-Identifier: MIT
// Peripheral power switches, SIM slot, rear view and USB reset.
#include "request.h"

namespace morasim {

namespace {

// Reads and changes the peripheral switches, SIM slot and rear view settings, and passes USB
// resets to a request counter. The board description says what is fitted, and the table commands
// consult it before they touch a setting. Reading and writing the table use the same position
// numbers, with this array tying each SIM slot to its position.
constexpr unsigned kSimPosition[2] = {7, 8};

void get_table(Request& r) {
    if (!r.no_args())
        return;
    const Board& b = r.s.board;
    const Settings& s = r.s.settings;
    // Starts with every position marked absent, and positions 3 to 6 stay that way. The length has
    // to be at least 9, as position 8 is written below.
    std::string table(choice::kPeripheralTableLength, '-');
    for (unsigned i = 0; i < 3; ++i)
        if (b.peripherals[i])
            table[i] = flag(s.peripheral_power[i]);
    // Exactly one slot shows as selected: slot 0 puts '1' at position 7 and '0' at position 8.
    if (b.sim_switch)
        for (int slot = 0; slot < 2; ++slot)
            table[kSimPosition[slot]] = flag(s.sim_slot == slot);
    r.reply(table);
}

// Position and value digits: 0 to 2 switch a peripheral, 7 and 8 select a
// SIM slot (value 1 only).
void set_table(Request& r) {
    unsigned v[2];
    if (!r.fields({D(1), D(1)}, v))
        return;
    unsigned position = v[0];
    // Tested before the position, so position 5 with value 2 is answered as rejected, not as
    // unsupported.
    if (v[1] > 1)
        return r.reply(choice::kErrRejected);
    if (position < 3) {
        if (!r.s.board.peripherals[position])
            return r.reply(choice::kErrNotSupported);
        r.s.settings.peripheral_power[position] = v[1] == 1;
    } else if (position == kSimPosition[0] || position == kSimPosition[1]) {
        if (!r.s.board.sim_switch)
            return r.reply(choice::kErrNotSupported);
        // A slot cannot be switched off, only left by selecting the other: "81" selects slot 1,
        // "80" is refused.
        if (v[1] != 1)
            return r.reply(choice::kErrRejected);
        r.s.settings.sim_slot = position == kSimPosition[0] ? 0 : 1;
    } else {
        return r.reply(choice::kErrNotSupported);
    }
    r.ok();
}

void get_rearview(Request& r) {
    if (r.no_args())
        r.reply(std::to_string(r.s.settings.rearview));
}

void set_rearview(Request& r) {
    unsigned source;
    if (!r.fields({D(1)}, &source))
        return;
    if (source > 1)
        return r.reply(choice::kErrRejected);
    r.s.settings.rearview = int(source);
    r.ok();
}

void get_auto_rearview(Request& r) { reply_flag(r, r.s.settings.auto_rearview); }
void set_auto_rearview(Request& r) { set_flag(r, r.s.settings.auto_rearview); }

void reset_usb(Request& r) { count_request(r, r.s.measured.usb_resets); }

}  // namespace

const CommandList& peripheral_commands() {
    static const CommandList list = {
        {"MCG", get_table},          {"MCS", set_table},          {"RRVG", get_rearview},
        {"RRVS", set_rearview},      {"RADG", get_auto_rearview}, {"RADS", set_auto_rearview},
        {"USBR", reset_usb},
    };
    return list;
}

}  // namespace morasim
