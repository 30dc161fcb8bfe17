// SPDX-License-Identifier: MIT
// The shapes the controller operations share, written once: the checks
// before anything is sent, a command whose reply is only its status, a
// flag read at a reply position, one hexadecimal field scanned from the
// reply, a paired setting changed by read-modify-write, and the wake-up
// source mask. Each family file declares its commands with these and keeps
// only what is its own (conversions, tables, multi-field replies).
//
// Every operation checks `initialized` first (MORA_ERR_NOT_INITIALIZED),
// then its own arguments in the order it gives them, then exchanges; a
// failed exchange is answered unchanged, a reply without the expected form
// answers MORA_ERR_INVALID_REPLY, and the caller's outputs are written only
// on success.
#ifndef MORA_AT_OPS_H
#define MORA_AT_OPS_H

#include "at_commander.h"

namespace atops {

using Commander = MORASerialPortATCommander;

// ---- checks ------------------------------------------------------------

// One argument check: MORA_OK when it passes, else its status.
inline int need(const void* output) { return output ? MORA_OK : MORA_ERR_INVALID_PARAMETER; }
inline int within(bool in_range) { return in_range ? MORA_OK : MORA_ERR_OUT_OF_RANGE; }

// The commander initialised, then each argument check in order: the first
// failure's status, or MORA_OK.
inline int checks(const Commander& c) { return c.initialized ? MORA_OK : MORA_ERR_NOT_INITIALIZED; }
template <typename... More>
int checks(const Commander& c, int first, More... more) {
    int rc = checks(c);
    if (rc != MORA_OK)
        return rc;
    return first != MORA_OK ? first : checks(c, more...);
}

// ---- cached state ----------------------------------------------------------

// The power mode that every low-voltage command carries; one thread may
// change it while another sends such a command.
inline int power_mode_of(const Commander& c) { return __atomic_load_n(&c.power_mode, __ATOMIC_RELAXED); }
inline void set_power_mode_of(Commander& c, int mode) { __atomic_store_n(&c.power_mode, mode, __ATOMIC_RELAXED); }

// ---- commands answered by their status -----------------------------------

// A command line: its format, whose leading %s takes the command word, and
// the exchange's time-out and post-reply pause.
struct Command {
    const char* format;
    const char* word;
    ATTiming timing;
};

// Exchanges the command with its arguments; the caller has made its checks.
template <typename... Args>
int request(Commander& c, ATLine& reply, const Command& cmd, Args... args) {
    return c.command(reply, cmd.timing, cmd.format, cmd.word, args...);
}

// The start of an operation that parses its reply itself: the initialised
// check, the output's null check, the exchange.
template <typename... Args>
int query(Commander& c, const void* output, ATLine& reply, const Command& cmd, Args... args) {
    int rc = checks(c, need(output));
    return rc != MORA_OK ? rc : request(c, reply, cmd, args...);
}

// The whole operation for a command whose reply is only its status:
// `check` is the operation's own argument check (within(...) or MORA_OK).
template <typename... Args>
int order(Commander& c, int check, const Command& cmd, Args... args) {
    int rc = checks(c, check);
    if (rc != MORA_OK)
        return rc;
    ATLine reply;
    return request(c, reply, cmd, args...);
}

// ---- flags at reply positions ---------------------------------------------

// How a reply character reads as a flag.
enum class FlagRule {
    One,       // '1' on, anything else off
    NotZero,   // '0' off, anything else on
    OneOrDash, // as One, but '-' means the item is absent: MORA_ERR_NOT_SUPPORTED
    OnOff,     // 'N' (ON) on, 'F' (OFF) off, anything else MORA_ERR_INVALID_STATUS
    ZeroOne,   // '1' on, '0' off, anything else MORA_ERR_NOT_SUPPORTED
};

// The flag at `position` of a reply (a zero-filled line, so a position past
// the line's end reads as '\0'): MORA_OK with *on set, or the rule's error
// with *on untouched.
int decode_flag(const ATLine& reply, int position, FlagRule rule, char* on);

// A flag read: the reading command, the reply position and its rule.
struct FlagQuery {
    Command command;
    int position;
    FlagRule rule;
};

// The exchange and the decoding, after the caller's checks; `position`
// replaces the query's (the shutdown masks and PoE ports pick theirs).
template <typename... Args>
int read_flag_at(Commander& c, const FlagQuery& q, int position, char* on, Args... args) {
    ATLine reply;
    int rc = request(c, reply, q.command, args...);
    return rc != MORA_OK ? rc : decode_flag(reply, position, q.rule, on);
}

// The whole operation of a flag read without arguments.
int read_flag(Commander& c, const FlagQuery& q, char* on);

// ---- hexadecimal fields --------------------------------------------------

// Reads `count` fields of `digits` hexadecimal digits each (either case),
// one after another from the start of `text`; what follows the last full
// field (the line's end, further text) is not looked at. A field cut short
// or holding a blank, a sign or any other character is a damaged reply:
// false, with `values` untouched. Where the controller writes a number with
// as few digits as it needs, `fewest` (1 or more) lets the last field be that
// short, provided the line ends right behind it.
bool hex_fields(const char* text, int digits, unsigned int* values, int count = 1, int fewest = 0);

// A reply read as one number: the reading command, the width of its field
// in hexadecimal digits and, for a number written without leading zeros,
// the fewest digits it may have (0: always the full width).
struct HexQuery {
    Command command;
    int digits;
    int fewest = 0;
};

// The exchange and the scan, after the caller's checks, then `store`, which
// converts the number into the caller's output and answers MORA_OK, or
// answers MORA_ERR_INVALID_REPLY for a number with no meaning.
template <typename Store, typename... Args>
int read_hex_checked(Commander& c, const HexQuery& q, Store store, Args... args) {
    ATLine reply;
    int rc = request(c, reply, q.command, args...);
    if (rc != MORA_OK)
        return rc;
    unsigned int value;
    if (!hex_fields(reply, q.digits, &value, 1, q.fewest))
        return MORA_ERR_INVALID_REPLY;
    return store(value);
}

// The whole operation: the initialised check, the output's null check, the
// exchange, the scan, the conversion.
template <typename Store, typename... Args>
int read_hex(Commander& c, const HexQuery& q, const void* output, Store store, Args... args) {
    int rc = checks(c, need(output));
    return rc != MORA_OK ? rc : read_hex_checked(c, q, store, args...);
}

// ---- paired settings ----------------------------------------------------------

// Two flags kept in one setting, read by one command and written back by
// another as two characters ("MCAG"/"MCAS": alive and AT mode; "MCCG"/"MCCS":
// pre- and post-boot low-voltage protection).
struct PairedSetting {
    const char* read_word;
    const char* write_word;
};

// Changes the character at `position` (0 or 1) to '1' or '0' and writes
// both back, holding the command lock across the read and the write so
// that a change another thread or process makes in between cannot be
// overwritten. MORA_ERR_BUSY when the lock is not obtained in time; a reply
// without two flag characters answers MORA_ERR_INVALID_REPLY and writes
// nothing. The caller has made its checks.
int write_paired(Commander& c, const PairedSetting& s, int position, bool on);

// ---- wake-up sources ------------------------------------------------------------

// Wake-up source numbers: the first digit of "WKMS" and the position in the
// "WKMG" reply.
enum WakeSource {
    kWakeIgnition = 1,
    kWakeModem = 2,
    kWakeGsensor = 3,
    kWakeAlarm = 6,
};

// "WKMS<source><0|1>"; the modem's change is made without the pause the
// other sources take.
int wake_enable(Commander& c, WakeSource source, bool on, ATTiming timing = kChange);
// "WKMG", the source's position: '-' MORA_ERR_NOT_SUPPORTED, '1' on, else off.
int wake_status(Commander& c, WakeSource source, char* on);

}  // namespace atops

#endif
