// SPDX-License-Identifier: MIT
// The link thread: owns the serial device of the vehicle-bus controller.
#include "serial_port_thread.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "telk.h"

namespace {

constexpr unsigned long kFirstRate = 460800;
constexpr unsigned long kLinkRate = 921600;

// Sent at 460800 baud: tells the controller to switch to 921600 baud.
const unsigned char kRateSwitchFrame[] = {0xC0, 0x00, 0x04, 0x53, 0x08, 0x00, 0xA1};
// Sent at 921600 baud: starts the controller's side of the session.
const unsigned char kStartFrame[] = {0xC0, 0x00, 0x03, 0xF0, 0x00, 0x0D};

// After a port failure the link waits, closes, waits again and reopens:
// one attempt every 1.2 s until the device answers again.
constexpr unsigned long kFailurePauseMs = 1000;
constexpr unsigned long kReopenPauseMs = 200;
// After a reset request the controller restarts; give it time before the
// port is reopened.
constexpr unsigned long kResetPauseMs = 1500;
constexpr unsigned long kResetReopenPauseMs = 150;
// How much longer than its pauses a reset may take before its caller stops
// waiting: a write to a stalled line gives up after a second.
constexpr unsigned long kResetReportMarginMs = 3000;
// Pauses are slept in steps of this size so that stop() is honoured quickly.
constexpr unsigned long kPauseStepMs = 10;

constexpr int kPortReadError = -5;

// Longest wait for input when nothing arrives. Queued frames and stop()
// interrupt the wait, so this only bounds how long the thread sleeps when
// idle; an idle link then wakes ten times a second, not a thousand.
constexpr unsigned long kIdleWaitMs = 100;

// Most reads (of up to 62 bytes each) whose records one signal announces.
constexpr int kMaxBatchReads = 16;

constexpr int kPortLocked = -4;

}  // namespace

TELKSerialPortThread::TELKSerialPortThread()
    : opened(false),
      running(false),
      path{},
      reply_buffer{},
      reply_length(0),
      tx_buffer{},
      tx_length(0),
      rx_callback(nullptr),
      rx_batch_end(nullptr),
      rx_context(nullptr),
      recv_buffer{},
      recv_index(0),
      recv_size(0) {}

TELKSerialPortThread::~TELKSerialPortThread() {
    stop();
    close();
}

int TELKSerialPortThread::write_all(const unsigned char* data, int length) {
    while (length > 0) {
        unsigned long written = 0;
        int rc = port.write(reinterpret_cast<char*>(const_cast<unsigned char*>(data)), length, written);
        // A blocking descriptor never writes nothing; treat it as a failure
        // rather than spin on it.
        if (rc != 0 || written == 0)
            return rc != 0 ? rc : -6;
        data += written;
        length -= int(written);
    }
    return 0;
}

int TELKSerialPortThread::open_port(const char* device, unsigned long rate) {
    // The lock comes before the line settings: the rate belongs to the
    // device, not to one opening of it, so setting it first would retune
    // the line under the session that owns it.
    int rc = port.open_device(device);
    if (rc == -2)
        perror("serial port");
    if (rc != 0)
        return TELK_ERR_PORT_OPEN;
    // Another program's session owns the line: leave it alone, send nothing.
    int locked = port.lock_exclusive();
    if (locked != 0) {
        port.close();
        return locked == kPortLocked ? TELK_ERR_BUSY : TELK_ERR_PORT_OPEN;
    }
    if (port.set_rate(rate) != 0) {
        port.close();
        return TELK_ERR_PORT_OPEN;
    }
    return TELK_OK;
}

int TELKSerialPortThread::open(char* new_path) {
    if (opened)
        return TELK_ERR_ALREADY_INITIALIZED;
    if (!new_path)
        return TELK_ERR_INVALID_PARAMETER;
    if (strnlen(new_path, sizeof path) >= sizeof path)
        return TELK_ERR_OUT_OF_RANGE;
    // Reopening passes our own path back in; copy through a temporary.
    char copy[sizeof path];
    std::strcpy(copy, new_path);

    int rc = open_port(copy, kFirstRate);
    if (rc != TELK_OK)
        return rc;
    std::memcpy(path, copy, sizeof path);
    if (write_all(kRateSwitchFrame, sizeof kRateSwitchFrame) != 0) {
        port.close();
        return TELK_ERR_PORT_OPEN;
    }
    // A socket has no line rate: the connection stays, a reconnection would
    // only be another client.
    if (!port.is_socket()) {
        port.close();
        rc = open_port(path, kLinkRate);
        if (rc != TELK_OK)
            return rc;
    }
    if (write_all(kStartFrame, sizeof kStartFrame) != 0) {
        port.close();
        return TELK_ERR_PORT_OPEN;
    }
    opened = true;
    return TELK_OK;
}

void TELKSerialPortThread::close() {
    if (port.is_open())
        port.close();
    opened = false;
}

int TELKSerialPortThread::start() {
    if (!opened)
        return 1;
    running = true;
    int rc = run(nullptr);
    if (rc != 0)
        running = false;
    return rc;
}

int TELKSerialPortThread::stop() {
    if (!running)
        return 1;
    running = false;
    wakeup.wake();
    join();
    return TELK_OK;
}

bool TELKSerialPortThread::pause(unsigned long ms) {
    while (ms > 0 && running) {
        unsigned long step = ms < kPauseStepMs ? ms : kPauseStepMs;
        OSThread::sleep(step);
        ms -= step;
    }
    return running;
}

int TELKSerialPortThread::reset() {
    if (!running)
        return TELK_ERR_PORT_OPEN;  // no link thread to carry it out
    unsigned char frame[wire::max_frame_size(sizeof reset_request)];
    int n = wire::encode_frame(frame, reset_request, sizeof reset_request);
    reset_done.timed_wait(0);  // an outcome reported after an earlier wait gave up
    {
        MutexGuard guard(tx_mutex);
        int queued = tx_length;
        if (queued + n > int(sizeof tx_buffer))
            return TELK_ERR_BUSY;
        std::memcpy(tx_buffer + queued, frame, size_t(n));
        reset_after_flush = true;
        tx_length = queued + n;
    }
    wakeup.wake();
    // The write may wait out a stalled line, the restart takes its pauses,
    // and opening the device again takes a moment more.
    if (reset_done.timed_wait(kResetPauseMs + kResetReopenPauseMs + kResetReportMarginMs) != 0)
        return TELK_ERR_TIMEOUT;
    return reset_result;
}

int TELKSerialPortThread::reconnect_serialport() {
    stop();
    close();
    int rc = open(path);
    if (rc != TELK_OK)
        return rc;
    start();
    return TELK_OK;
}

int TELKSerialPortThread::disconnect_serialport() {
    stop();
    close();
    return TELK_OK;
}

int TELKSerialPortThread::send_command(unsigned char* frame, int length) {
    if (!frame || length < 0)
        return TELK_ERR_INVALID_PARAMETER;
    MutexGuard guard(tx_mutex);
    int queued = tx_length;
    if (queued + length > int(sizeof tx_buffer))
        return TELK_ERR_BUSY;
    std::memcpy(tx_buffer + queued, frame, size_t(length));
    tx_length = queued + length;
    wakeup.wake();
    return TELK_OK;
}

bool ReplyMatch::accepts(const unsigned char* payload, int length) const {
    if (type < 0)
        return true;
    if (refusal_type >= 0 && payload[0] == refusal_type)
        return true;
    if (payload[0] != type)
        return false;
    // A reply too short to name a channel is taken, and refused as short.
    return channel < 0 || length < 2 || payload[1] == channel;
}

bool ReplyMatch::too_short(const unsigned char* payload, int length) const {
    return type >= 0 && payload[0] == type && length < min_length;
}

void TELKSerialPortThread::expect_reply(const ReplyMatch& match) {
    {
        std::lock_guard<std::mutex> hold(reply_mutex);
        awaited = match;
        awaiting = true;
    }
    // A reply stored for an earlier request just as that one gave up leaves
    // the event signalled: consume the signal, it answers nothing now.
    reply_event.timed_wait(0);
}

int TELKSerialPortThread::wait_result(unsigned char* reply, int& length, unsigned long timeout) {
    if (reply_event.timed_wait(timeout) != 0) {
        discard_reply();
        request_timed_out(timeout);
        return TELK_ERR_TIMEOUT;
    }
    std::lock_guard<std::mutex> hold(reply_mutex);
    int n = length < reply_length ? length : reply_length;
    if (n < 0 || !reply)
        n = 0;
    std::memcpy(reply, reply_buffer, size_t(n));
    length = n;
    return awaited.too_short(reply_buffer, reply_length) ? TELK_ERR_UNEXPECTED_REPLY : TELK_OK;
}

void TELKSerialPortThread::discard_reply() {
    std::lock_guard<std::mutex> hold(reply_mutex);
    awaiting = false;
}

void TELKSerialPortThread::request_timed_out(unsigned long waited_ms) {
    if (line_quiet_for(waited_ms)) {
        reopen_requested = true;
        wakeup.wake();
    }
}

int TELKSerialPortThread::set_rx_callback(void* context, rx_callback_t callback, rx_batch_end_t batch_end) {
    if (!callback)
        return TELK_ERR_INVALID_PARAMETER;
    MutexGuard guard(callback_mutex);
    rx_callback = callback;
    rx_batch_end = batch_end;
    rx_context = context;
    return TELK_OK;
}

int TELKSerialPortThread::clear_rx_callback() {
    MutexGuard guard(callback_mutex);
    rx_callback = nullptr;
    rx_batch_end = nullptr;
    rx_context = nullptr;
    return TELK_OK;
}

bool TELKSerialPortThread::input_drained() {
    if (recv_size < kReadChunk)
        return true;  // the read took less than it could: nothing was left
    // Under heavy traffic the line is never drained: announce at least
    // every kMaxBatchReads reads, so that no record waits long unannounced.
    if (++batch_reads >= kMaxBatchReads)
        return true;
    // A full read may have left more behind: take it now, without waiting,
    // into the read buffer (the next readbyte hands it out).
    unsigned long count = 0;
    if (port.read_now(reinterpret_cast<char*>(recv_buffer), kReadChunk, count) != 0 || count == 0)
        return true;  // a failed read is seen again by the next readbyte
    note_received();
    recv_size = count;
    recv_index = 0;
    return false;
}

void TELKSerialPortThread::end_batch() {
    batch_pending = false;
    rx_batch_end_t batch_end;
    void* context;
    {
        MutexGuard guard(callback_mutex);
        batch_end = rx_batch_end;
        context = rx_context;
    }
    // Called without any lock of the link: announcing the batch takes the
    // application's mutexes. (clear_rx_callback runs only once this thread
    // has stopped, so the context outlives the call.)
    if (batch_end)
        batch_end(context);
}

int TELKSerialPortThread::readbyte(unsigned char& byte) {
    if (recv_index == recv_size) {
        unsigned long count = 0;
        char* into = reinterpret_cast<char*>(recv_buffer);
        int rc = wakeup.valid() ? port.read_or_wake(into, kReadChunk, count, wakeup.fd(), kIdleWaitMs)
                                : port.read(into, kReadChunk, count);
        if (rc != 0)
            return rc;
        if (count == 0)
            wakeup.drain();
        else
            note_received();
        recv_size = count;
        recv_index = 0;
    }
    if (recv_size == 0)
        return TELK_ERR_NO_DATA;
    byte = recv_buffer[recv_index++];
    return TELK_OK;
}

void TELKSerialPortThread::deliver(const unsigned char* payload, int length) {
    switch (wire::classify(payload[0])) {
    case wire::MessageClass::reply: {
        // Only the first matching reply answers the waiting request; every
        // other one is dropped here, so the waiter never sees it.
        bool taken = false;
        {
            std::lock_guard<std::mutex> hold(reply_mutex);
            if (awaiting && awaited.accepts(payload, length)) {
                std::memcpy(reply_buffer, payload, size_t(length));
                reply_length = length;
                awaiting = false;
                taken = true;
            }
        }
        if (taken)
            reply_event.send();
        break;
    }
    case wire::MessageClass::bus: {
        MutexGuard guard(callback_mutex);
        if (rx_callback) {
            rx_callback(rx_context, const_cast<unsigned char*>(payload), length);
            batch_pending = true;
        }
        break;
    }
    case wire::MessageClass::ignored:
        break;
    }
}

bool TELKSerialPortThread::flush_tx(int* write_result) {
    unsigned char batch[sizeof tx_buffer];
    int n;
    bool reset_now;
    {
        MutexGuard guard(tx_mutex);
        n = tx_length;
        std::memcpy(batch, tx_buffer, size_t(n));
        tx_length = 0;
        reset_now = reset_after_flush;
        reset_after_flush = false;
    }
    // On a write error the rest of the batch is abandoned; its requests then
    // time out.
    *write_result = n > 0 ? write_all(batch, n) : 0;
    return reset_now;
}

void TELKSerialPortThread::finish_reset(int result) {
    reset_result = result;
    reset_done.send();
}

void TELKSerialPortThread::restart_after_reset(int write_result) {
    if (write_result != 0) {
        finish_reset(TELK_ERR_PORT_OPEN);
        return;
    }
    // The controller restarts: give it time, then open the line as at the
    // start of the session. A stop meanwhile ends the wait.
    if (!pause(kResetPauseMs)) {
        finish_reset(TELK_ERR_PORT_OPEN);
        return;
    }
    close();
    if (!pause(kResetReopenPauseMs)) {
        finish_reset(TELK_ERR_PORT_OPEN);
        return;
    }
    decoder.reset();
    recv_index = recv_size = 0;  // what the controller sent before it restarted
    // A failed open leaves the port closed: the next pass finds it so and
    // goes on reopening it every 1.2 s.
    finish_reset(open(path));
    note_received();
}

void TELKSerialPortThread::reopen_after_silence() {
    // The port is healthy but the controller has been silent through a
    // whole request: it may have rebooted and be waiting, at its first line
    // rate, for the opening sequence. Run it again.
    if (!port.is_open())
        return;  // the reconnect cycle reopens it anyway
    close();
    decoder.reset();
    open(path);
    note_received();  // one try per quiet spell
}

long long TELKSerialPortThread::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TELKSerialPortThread::note_received() {
    last_received_ms = now_ms();
}

bool TELKSerialPortThread::line_quiet_for(unsigned long ms) const {
    return now_ms() - last_received_ms.load() >= static_cast<long long>(ms);
}

void TELKSerialPortThread::reconnect_pause() {
    if (!pause(kFailurePauseMs))
        return;
    close();
    if (!pause(kReopenPauseMs))
        return;
    // A failed open leaves the port closed, so the next pass comes back here.
    open(path);
}

void TELKSerialPortThread::routine(void*) {
    decoder.reset();
    note_received();
    while (running) {
        if (tx_length > 0) {
            int written;
            if (flush_tx(&written))
                restart_after_reset(written);
        }
        if (reopen_requested.exchange(false))
            reopen_after_silence();
        unsigned char b;
        int rc = readbyte(b);
        if (rc == kPortReadError) {
            reconnect_pause();
            continue;
        }
        if (rc != TELK_OK)
            continue;
        int n = decoder.feed(b);
        if (n > 0)
            deliver(decoder.payload(), n);
        // Every byte read so far is decoded and the line has no more for
        // now: announce what the reads brought, once.
        if (batch_pending && recv_index == recv_size && input_drained()) {
            end_batch();
            batch_reads = 0;
        }
    }
    if (batch_pending)
        end_batch();
    // Frames queued by reply-less requests just before stop() were already
    // reported as sent: write them before the port is closed. A reset asked
    // for meanwhile is not carried out.
    int written = 0;
    bool reset_now = tx_length > 0 && port.is_open() ? flush_tx(&written) : false;
    {
        MutexGuard guard(tx_mutex);
        reset_now = reset_now || reset_after_flush;
        reset_after_flush = false;
    }
    if (reset_now)
        finish_reset(TELK_ERR_PORT_OPEN);
}
