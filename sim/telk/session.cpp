// SPDX-License-Identifier: MIT
// Session messages of the simulated controller: mode bytes, firmware
// version, reset, and its power-on state.
#include "controller_impl.h"

#include <cstring>

namespace telksim {

void Controller::Impl::power_on_locked() {
    modes = boot_modes;
    for (auto& c : channels)
        c = power_on_channel();
    sync_modes_locked();
    j1708_list.clear();
    j1587_list.clear();
    for (auto& r : reassembler)
        r.clear();
    line_rate = choice::kPowerOnLineRate;
    started = false;
}

void Controller::Impl::sync_modes_locked() {
    channels[0].mode_byte = modes[0];
    channels[1].mode_byte = modes[1];
}

void Controller::Impl::on_mode_query(const uint8_t*, size_t) {
    Bytes r;
    {
        std::lock_guard<std::mutex> g(m);
        r = {choice::kModeReply, modes[0], modes[1], modes[2]};
    }
    reply(r);
}

void Controller::Impl::on_mode_write(const uint8_t* p, size_t) {
    std::lock_guard<std::mutex> g(m);
    modes = {p[1], p[2], p[3]};
    sync_modes_locked();
}

void Controller::Impl::on_version(const uint8_t*, size_t) {
    Bytes r;
    {
        std::lock_guard<std::mutex> g(m);
        r = {choice::kVersionReply, fw_major, fw_minor};
    }
    reply(r);
}

void Controller::Impl::on_reset(const uint8_t* p, size_t) {
    if (std::memcmp(p + 1, choice::kResetCode, 3) != 0)
        return;
    {
        std::lock_guard<std::mutex> g(m);
        ++resets;
        deaf_until = Clock::now() + std::chrono::milliseconds(choice::kResetDeafMs);
        power_on_locked();
    }
    // Whatever the controller still meant to send is lost with its reboot.
    line.drop_output();
}

}  // namespace telksim
