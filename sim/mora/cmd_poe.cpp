// SPDX-License-Identifier: MIT
// The Power-over-Ethernet ports: detection, class, power and reset.
#include "request.h"

namespace morasim {

namespace {

// The port of a "<word>D" command, or null once the command is answered
// with an error (no PoE on this board, an unreadable or refused port).
PoePort* port_arg(Request& r) {
    if (!r.s.board.poe) {
        r.reply(choice::kErrNotSupported);
        return nullptr;
    }
    unsigned port;
    if (!r.fields({D(1)}, &port))
        return nullptr;
    if (port >= choice::kPoePorts) {
        r.reply(choice::kErrRejected);
        return nullptr;
    }
    return &r.s.measured.poe[port];
}

void detection(Request& r) {
    if (PoePort* p = port_arg(r))
        r.reply(hex(p->detection, 2));
}

void classification(Request& r) {
    if (PoePort* p = port_arg(r))
        r.reply(hex(p->cls, 2));
}

// A power cycle: the port comes back powered when a valid device is on it.
void reset(Request& r) {
    if (PoePort* p = port_arg(r)) {
        p->powered = p->detection == choice::kDetectionValid;
        r.ok();
    }
}

}  // namespace

void poe_power_status(Request& r) {
    if (PoePort* p = port_arg(r))
        r.reply({flag(p->detection == choice::kDetectionValid), flag(p->powered)});
}

const CommandList& poe_commands() {
    // "PSPG<port>" shares its word with the pressure query (sensor commands).
    static const CommandList list = {
        {"PSDG", detection},
        {"PSCG", classification},
        {"PSER", reset},
    };
    return list;
}

}  // namespace morasim
