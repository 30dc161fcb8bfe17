// SPDX-License-Identifier: MIT
// The shapes the controller operations share.
#include "at_ops.h"

namespace atops {

// A refused character returns before the assignment, so the caller's output keeps its old value.
int decode_flag(const ATLine& reply, int position, FlagRule rule, char* on) {
    const char ch = reply[position];
    switch (rule) {
    case FlagRule::One:
        break;
    case FlagRule::NotZero:
        *on = ch != '0';
        return MORA_OK;
    // A dash is refused here, before the shared test below could read it as off.
    case FlagRule::OneOrDash:
        if (ch == '-')
            return MORA_ERR_NOT_SUPPORTED;
        break;
    case FlagRule::OnOff:
        if (ch != 'N' && ch != 'F')
            return MORA_ERR_INVALID_STATUS;
        *on = ch == 'N';
        return MORA_OK;
    case FlagRule::ZeroOne:
        if (ch != '0' && ch != '1')
            return MORA_ERR_NOT_SUPPORTED;
        break;
    }
    *on = ch == '1';
    return MORA_OK;
}

int read_flag(Commander& c, const FlagQuery& q, char* on) {
    int rc = checks(c, need(on));
    return rc != MORA_OK ? rc : read_flag_at(c, q, q.position, on);
}

namespace {

// A flag character as the controller writes it back; a reply shorter than
// two characters has its line end or nothing there.
bool is_flag_character(char ch) { return ch >= '!' && ch <= '~'; }

}  // namespace

// The controller takes both flags in one command, so the untouched one must be read first and sent
// back: reply "10" with position 1 and on true writes "11". Position must be 0 or 1, as only those
// two characters are sent.
int write_paired(Commander& c, const PairedSetting& s, int position, bool on) {
    MutexGuard hold(*c.command_lock, kRead.timeout_ms);
    if (!hold.held())
        return MORA_ERR_BUSY;
    ATLine reply;
    int rc = c.command_under_lock(reply, kRead, "%s\r", s.read_word);
    if (rc != MORA_OK)
        return rc;
    // Checked before the overwrite below, which would hide a missing character; a carriage return
    // or terminator falls below '!'.
    if (!is_flag_character(reply[0]) || !is_flag_character(reply[1]))
        return MORA_ERR_INVALID_REPLY;
    reply[position] = on ? '1' : '0';
    ATLine written;
    return c.command_under_lock(written, kChange, "%s%c%c\r", s.write_word, reply[0], reply[1]);
}

// Source value 2 switched on sends WKMS21.
int wake_enable(Commander& c, WakeSource source, bool on, ATTiming timing) {
    return order(c, MORA_OK, Command{"%s%1d%1d\r", "WKMS", timing}, int(source), on ? 1 : 0);
}

// The source's value doubles as its character's index in the WKMG reply.
int wake_status(Commander& c, WakeSource source, char* on) {
    return read_flag(c, FlagQuery{{"%s\r", "WKMG", kRead}, int(source), FlagRule::OneOrDash}, on);
}

}  // namespace atops
