// SPDX-License-Identifier: MIT
// The reader thread: owns the system controller's serial device.
#include "at_link.h"

#include <cstring>

#include "mora.h"

namespace {

// The read wait the line is set up with. The reader itself waits on the
// device and the wake-up descriptor together, so it does not poll at this rate.
constexpr unsigned long kReadWaitMs = 2;
constexpr unsigned int kWriteWaitMs = 50;
// Longest sleep of an idle reader. Queued commands and stop() end the wait
// at once, so this only bounds how often an idle link wakes up.
constexpr unsigned long kIdleWaitMs = 500;
// After a read error (the device went away) the reader pauses before it
// tries again, instead of spinning on the error.
constexpr unsigned long kErrorPauseMs = 100;

}  // namespace

MORASerialPortThread::MORASerialPortThread()
    : opened(false),
      running(false),
      awaiting_reply(false),
      reply_owed(false),
      owed_until{},
      rx_count(0),
      rx_fill(0),
      rx_position(0),
      rx_buffer{},
      tx_buffer{},
      tx_length(0),
      line_buffer{},
      line_length(0),
      reply_buffer{},
      reply_length(0),
      callback_enabled(false),
      callback(nullptr),
      callback_context(nullptr),
      state(Parse::idle),
      line_predates_command(false) {}

MORASerialPortThread::~MORASerialPortThread() {
    stop();
    close();
}

void MORASerialPortThread::wait_for_wake(unsigned long ms) {
    if (!wakeup.valid()) {
        OSThread::sleep(kReadWaitMs);  // nothing can wake it: pause as a read would
        return;
    }
    wakeup.wait(ms);
}

int MORASerialPortThread::open() {
    if (opened)
        return MORA_ERR_ALREADY_INITIALIZED;
    if (port.open(kDevicePath, kBaud) != 0)
        return MORA_ERR_OPEN_FAILED;
    // The line belongs to one program at a time (the serial convention):
    // a terminal program or another tool holding it would mix its bytes
    // with the exchanges.
    if (port.lock_exclusive() != 0) {
        port.close();
        return MORA_ERR_OPEN_FAILED;
    }
    port.set_timeout(kReadWaitMs, kWriteWaitMs);
    port.purge();
    // Bytes read ahead from an earlier opening are of no use on this one.
    rx_fill = rx_position = rx_count = 0;
    opened = true;
    return MORA_OK;
}

void MORASerialPortThread::close() {
    if (port.is_open())
        port.close();
    opened = false;
}

int MORASerialPortThread::start() {
    if (!opened)
        return MORA_ERR_NOT_INITIALIZED;
    if (running)
        return MORA_OK;
    wakeup.drain();
    running = true;
    if (run(nullptr) != 0) {
        running = false;
        return MORA_ERR_OPEN_FAILED;
    }
    return MORA_OK;
}

int MORASerialPortThread::stop() {
    if (!running)
        return MORA_OK;
    running = false;
    wakeup.wake();
    join();
    return MORA_OK;
}

bool MORASerialPortThread::owes_reply() {
    std::lock_guard<std::mutex> guard(owed_mutex);
    return reply_owed;
}

// Any number of callers may wait at once; each returns once the late reply
// came and was dropped, or once it can no longer come. A later time-out
// that owes a reply anew moves the deadline on, and is waited for too.
void MORASerialPortThread::wait_for_owed_reply() {
    std::unique_lock<std::mutex> guard(owed_mutex);
    while (reply_owed) {
        if (std::chrono::steady_clock::now() >= owed_until) {
            // No longer expected: a line from now on is the next command's.
            reply_owed = false;
            break;
        }
        owed_changed.wait_until(guard, owed_until);
    }
}

void MORASerialPortThread::forget_owed_reply() {
    std::lock_guard<std::mutex> guard(owed_mutex);
    reply_owed = false;
    owed_changed.notify_all();
}

int MORASerialPortThread::send_command(char* text, int length) {
    if (!text || length < 0)
        return MORA_ERR_INVALID_PARAMETER;
    wait_for_owed_reply();
    {
        MutexGuard guard(tx_lock);
        if (tx_length + length > kTxSize)
            return MORA_ERR_BUSY;
        // There is no command identifier: whatever reply comes next is taken
        // as the answer, so a reply still waiting from an earlier command,
        // or still due for one, must not answer this one.
        reply_event.timed_wait(0);
        awaiting_reply = false;
        std::memcpy(tx_buffer + tx_length, text, size_t(length));
        tx_length += length;
    }
    wakeup.wake();
    return MORA_OK;
}

int MORASerialPortThread::wait_result(char* reply, int& length, unsigned long timeout_ms) {
    bool delivered = reply_event.timed_wait(timeout_ms) == 0;
    MutexGuard guard(tx_lock);
    // A reply delivered between the time-out and this point still counts;
    // otherwise the command's reply is no longer awaited, so that a late one
    // is dropped instead of answering the next command.
    if (!delivered)
        delivered = reply_event.timed_wait(0) == 0;
    if (!delivered) {
        awaiting_reply = false;
        std::lock_guard<std::mutex> owed(owed_mutex);
        reply_owed = true;
        owed_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLateReplyMs);
        return MORA_ERR_TIMEOUT;
    }
    int n = reply_length < length ? reply_length : length;
    if (n < 0 || !reply)
        n = 0;
    std::memcpy(reply, reply_buffer, size_t(n));
    length = n;
    return MORA_OK;
}

int MORASerialPortThread::set_optional_callback(void* context, callback_t new_callback) {
    if (!new_callback)
        return MORA_ERR_INVALID_PARAMETER;
    MutexGuard guard(callback_lock);
    callback = new_callback;
    callback_context = context;
    return MORA_OK;
}

int MORASerialPortThread::clear_optional_callback() {
    MutexGuard guard(callback_lock);
    callback = nullptr;
    callback_context = nullptr;
    return MORA_OK;
}

int MORASerialPortThread::enable_optional_callback() {
    MutexGuard guard(callback_lock);
    callback_enabled = true;
    return MORA_OK;
}

int MORASerialPortThread::disable_optional_callback() {
    MutexGuard guard(callback_lock);
    callback_enabled = false;
    return MORA_OK;
}

int MORASerialPortThread::readbyte(char& byte) {
    if (rx_position == rx_fill) {
        unsigned long count = 0;
        int rc = wakeup.valid() ? port.read_or_wake(rx_buffer, kRxSize, count, wakeup.fd(), kIdleWaitMs)
                                : port.read(rx_buffer, kRxSize, count);
        if (rc != 0)
            return rc;
        if (count == 0)
            wakeup.drain();
        rx_count = (unsigned int)count;
        rx_fill = rx_count;
        rx_position = 0;
    }
    if (rx_position == rx_fill)
        return MORA_ERR_NO_DATA;
    byte = rx_buffer[rx_position++];
    return MORA_OK;
}

void MORASerialPortThread::flush_tx() {
    char batch[kTxSize];
    int n;
    {
        MutexGuard guard(tx_lock);
        n = tx_length;
        if (n == 0)
            return;
        std::memcpy(batch, tx_buffer, size_t(n));
        tx_length = 0;
    }
    // A write that fails or stalls abandons the rest; the exchange then
    // times out.
    const char* at = batch;
    while (n > 0) {
        unsigned long written = 0;
        if (port.write(const_cast<char*>(at), n, written) != 0 || written == 0)
            break;
        at += written;
        n -= int(written);
    }
    MutexGuard guard(tx_lock);
    awaiting_reply = true;
    // A line already under way was begun before the command went out.
    if (state == Parse::reply)
        line_predates_command = true;
}

void MORASerialPortThread::deliver_reply() {
    MutexGuard guard(tx_lock);
    if (!awaiting_reply) {
        // The late reply of a timed-out exchange answers nobody.
        std::lock_guard<std::mutex> owed(owed_mutex);
        if (reply_owed) {
            reply_owed = false;
            owed_changed.notify_all();
        }
        return;
    }
    std::memset(reply_buffer, 0, sizeof reply_buffer);
    std::memcpy(reply_buffer, line_buffer, size_t(line_length));
    reply_length = line_length;
    awaiting_reply = false;
    reply_event.send();
}

void MORASerialPortThread::deliver_notice() {
    MutexGuard guard(callback_lock);
    if (callback_enabled && callback)
        callback(callback_context, line_buffer, line_length);
}

void MORASerialPortThread::end_line() {
    if (state == Parse::notice)
        deliver_notice();
    else if (!line_predates_command)
        deliver_reply();
    state = Parse::idle;
}

void MORASerialPortThread::take_byte(char byte) {
    if (state == Parse::idle) {
        // Carriage returns and line feeds between lines start nothing.
        if (byte == '\r' || byte == '\n')
            return;
        std::memset(line_buffer, 0, sizeof line_buffer);
        line_length = 0;
        line_predates_command = false;
        state = byte == '[' ? Parse::notice : Parse::reply;
    }
    // A longer line is cut to what the buffer holds with its terminator;
    // the rest of it, up to its line feed, is dropped.
    if (line_length < kLineSize - 1)
        line_buffer[line_length++] = byte;
    if (byte == '\n')
        end_line();
}

void MORASerialPortThread::routine(void*) {
    state = Parse::idle;
    while (running) {
        flush_tx();
        char byte;
        int rc = readbyte(byte);
        if (rc == MORA_OK)
            take_byte(byte);
        else if (rc != MORA_ERR_NO_DATA)
            wait_for_wake(kErrorPauseMs);
    }
}
