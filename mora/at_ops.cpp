// SPDX-License-Identifier: MIT
// The shapes the controller operations share.
#include "at_ops.h"

#include "hex_digit.h"

namespace atops {

namespace {

bool line_end(char ch) { return ch == '\r' || ch == '\n' || ch == '\0'; }

}  // namespace

bool hex_fields(const char* text, int digits, unsigned int* values, int count, int fewest) {
    unsigned int read[8];
    if (count < 1 || count > 8 || digits < 1 || digits > 8)
        return false;
    for (int field = 0; field < count; ++field) {
        unsigned int value = 0;
        int i = 0;
        // A zero-terminated text: the terminator ends the field as a
        // non-digit before anything past it is read.
        for (int digit; i < digits && (digit = portability::hex_digit(*text)) >= 0; ++i, ++text)
            value = value << 4 | unsigned(digit);
        const bool short_but_whole = field == count - 1 && fewest > 0 && i >= fewest && line_end(*text);
        if (i < digits && !short_but_whole)
            return false;
        read[field] = value;
    }
    for (int field = 0; field < count; ++field)
        values[field] = read[field];
    return true;
}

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

int write_paired(Commander& c, const PairedSetting& s, int position, bool on) {
    ATCommandLock hold(c, kRead.timeout_ms);
    if (!hold.held())
        return MORA_ERR_BUSY;
    ATLine reply;
    int rc = c.command_under_lock(reply, kRead, "%s\r", s.read_word);
    if (rc != MORA_OK)
        return rc;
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
