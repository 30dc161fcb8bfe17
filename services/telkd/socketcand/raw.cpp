// SPDX-License-Identifier: MIT
// Raw mode: every frame of the channel as it arrives, the bytes as one
// unbroken hex string, and the channel's bus-error status when it is set.
#include "session.h"

#include <cstdio>
#include <cstring>

namespace telkd {
namespace scd {

bool raw_command(Session& s, Args& args) { return send_command(s, args); }

void raw_frame(Session& s, const CanFrame& frame) { s.out.message(format_frame(frame, false)); }

// Reported when set and again when it changes; the four status bytes as
// one hex string.
void Session::error_status(const uint32_t status[4]) {
    if (mode != Mode::raw) return;
    bool set = status[0] || status[1] || status[2] || status[3];
    if (!set) {
        error_reported = false;
        return;
    }
    if (error_reported && std::memcmp(status, error_told, sizeof error_told) == 0) return;
    char text[48];
    std::snprintf(text, sizeof text, "< error %02X%02X%02X%02X >", status[0] & 0xFF, status[1] & 0xFF,
                  status[2] & 0xFF, status[3] & 0xFF);
    out.message(text);
    std::memcpy(error_told, status, sizeof error_told);
    error_reported = true;
}

}  // namespace scd
}  // namespace telkd
