// SPDX-License-Identifier: MIT
// Exchanges with the system controller: one command line out, one reply
// line back, error replies turned into status codes.
#include <cstdio>
#include <cstring>

#include "at_commander.h"

namespace {

struct ErrorRow {
    char error_class;
    unsigned int code;
    int status;
};

// The controller's error replies ERR-<class><code> with a meaning of their
// own; every other one is MORA_ERR_UNKNOWN_ERROR.
constexpr ErrorRow kErrors[] = {
    {'C', 0x01, MORA_ERR_COMMAND_ERROR},    {'E', 0x01, MORA_ERR_COMMAND_FAILED},
    {'E', 0x03, MORA_ERR_COMMAND_REJECTED}, {'E', 0x04, MORA_ERR_BUSY},
    {'G', 0x02, MORA_ERR_GSENSOR_ABSENT},   {'M', 0x03, MORA_ERR_COMMAND_REJECTED},
    {'M', 0x07, MORA_ERR_COMMAND_REJECTED}, {'M', 0x10, MORA_ERR_NOT_SUPPORTED},
    {'P', 0x02, MORA_ERR_PSENSOR_ABSENT},   {'S', 0x02, MORA_ERR_NOT_SUPPORTED},
};

}  // namespace

int MORASerialPortATCommander::translate_error(char error_class, unsigned int code) {
    for (const ErrorRow& row : kErrors)
        if (row.error_class == error_class && row.code == code)
            return row.status;
    return MORA_ERR_UNKNOWN_ERROR;
}

// Queues the command, waits for its reply and makes the pause after it; the
// caller holds the command lock.
int MORASerialPortATCommander::send_and_wait(char* command, int command_length, char* reply,
                                             int reply_length, unsigned long timeout_ms,
                                             unsigned long delay_ms) {
    int rc = link.send_command(command, command_length);
    if (rc != MORA_OK)
        return rc;
    int length = reply_length - 1;  // keeps the terminator
    rc = link.wait_result(reply, length, timeout_ms);
    if (rc != MORA_OK)
        return rc;
    // The controller needs this long to act on a changing command before it
    // takes the next one.
    if (delay_ms)
        OSThread::sleep(delay_ms);
    return MORA_OK;
}

ATCommandLock::ATCommandLock(MORASerialPortATCommander& commander, unsigned long timeout_ms)
    : lock(*commander.command_lock), acquired(false) {
    for (;;) {
        commander.link.wait_for_owed_reply();
        if (lock.timed_lock(timeout_ms) != 0)
            return;
        if (!commander.link.owes_reply()) {
            acquired = true;
            return;
        }
        lock.unlock();
    }
}

ATCommandLock::~ATCommandLock() {
    if (acquired)
        lock.unlock();
}

int MORASerialPortATCommander::exchange(bool take_lock, char* command, int command_length, char* reply,
                                        int reply_length, unsigned long timeout_ms,
                                        unsigned long delay_ms) {
    if (!command || !reply || reply_length < 1)
        return MORA_ERR_INVALID_PARAMETER;
    // The controller answers ERR-C01 when it could not take a command in;
    // it is sent once more before that counts as an error.
    for (int repeats = 1;; --repeats) {
        std::memset(reply, 0, size_t(reply_length));
        int rc;
        if (take_lock) {
            ATCommandLock hold(*this, timeout_ms);
            if (!hold.held())
                return MORA_ERR_BUSY;
            rc = send_and_wait(command, command_length, reply, reply_length, timeout_ms, delay_ms);
        } else {
            rc = send_and_wait(command, command_length, reply, reply_length, timeout_ms, delay_ms);
        }
        if (rc != MORA_OK)
            return rc;
        char error_class;
        unsigned int code;
        if (std::sscanf(reply, "ERR-%c%2X", &error_class, &code) < 2)
            return MORA_OK;
        if (repeats > 0 && error_class == 'C' && code == 0x01)
            continue;
        return translate_error(error_class, code);
    }
}

int MORASerialPortATCommander::transactions(char* command, int command_length, char* reply,
                                            int reply_length, unsigned long timeout_ms) {
    return exchange(true, command, command_length, reply, reply_length, timeout_ms, 0);
}

int MORASerialPortATCommander::transactionsEx(char* command, int command_length, char* reply,
                                              int reply_length, unsigned long timeout_ms,
                                              unsigned long delay_ms) {
    return exchange(true, command, command_length, reply, reply_length, timeout_ms, delay_ms);
}

int MORASerialPortATCommander::transactions_under_lock(char* command, int command_length, char* reply,
                                                       int reply_length, unsigned long timeout_ms,
                                                       unsigned long delay_ms) {
    return exchange(false, command, command_length, reply, reply_length, timeout_ms, delay_ms);
}

int MORASerialPortATCommander::format_and_exchange(bool take_lock, ATLine& reply, ATTiming timing,
                                                   const char* format, va_list args) {
    ATLine line = {};
    int n = std::vsnprintf(line, sizeof line, format, args);
    if (n < 0 || n >= int(sizeof line))
        return MORA_ERR_OUT_OF_RANGE;  // a cut line would lose its carriage return
    return exchange(take_lock, line, n, reply, sizeof reply, timing.timeout_ms, timing.delay_ms);
}

int MORASerialPortATCommander::command(ATLine& reply, ATTiming timing, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = format_and_exchange(true, reply, timing, format, args);
    va_end(args);
    return rc;
}

int MORASerialPortATCommander::command_under_lock(ATLine& reply, ATTiming timing, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = format_and_exchange(false, reply, timing, format, args);
    va_end(args);
    return rc;
}
