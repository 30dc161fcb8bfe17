// SPDX-License-Identifier: MIT
// The greeting, system information, saved settings, reboot and power-off.
#include "request.h"

namespace morasim {

namespace {

// Answers the greeting and the identity queries, copies settings between the live state and the
// engine's saved copy, and takes reboot and power-off requests. Handlers act on the request's
// state at once, except for the reboot, which is left as a flag in the output.
void hello(Request& r) { r.ok(); }

void platform_name(Request& r) {
    if (r.no_args())
        r.reply("*PLF:" + r.s.board.platform_name + "*");
}

void firmware_version(Request& r) {
    if (r.no_args())
        r.reply("*VER:" + std::to_string(r.s.board.firmware_major) + "." + std::to_string(r.s.board.firmware_minor) +
                "*");
}

void load_saved(Request& r) {
    if (!r.no_args())
        return;
    // Replaces all settings at once, so changes not yet saved are lost; measured values stay.
    r.s.settings = r.engine.saved_settings();
    r.ok();
}

void save_settings(Request& r) {
    if (!r.no_args())
        return;
    r.engine.saved_settings() = r.s.settings;
    r.ok();
}

void reset(Request& r) {
    if (!r.no_args())
        return;
    r.ok();
    // The flag defers the reboot: the controller sends the reply lines first and then goes deaf,
    // so the host still gets its answer.
    r.out.reboot = true;
}

void power_off(Request& r) { count_request(r, r.s.measured.power_off_requests); }

}  // namespace

const CommandList& system_commands() {
    static const CommandList list = {
        {"Hello", hello},         {"ATF1", platform_name}, {"ATF0", firmware_version}, {"EEUL", load_saved},
        {"EEUS", save_settings}, {"ATWS", reset},         {"ATPO", power_off},
    };
    return list;
}

}  // namespace morasim
