// SPDX-License-Identifier: MIT
// The link thread: owns the serial device of the vehicle-bus controller.
#include "serial_port_thread.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "telk.h"

namespace {

constexpr unsigned long kFirstRate = 460800;
constexpr unsigned long kLinkRate = 921600;

// Sent at 460800 baud: tells the controller to switch to 921600 baud.
const unsigned char kRateSwitchFrame[] = {0xC0, 0x00, 0x04, 0x53, 0x08, 0x00, 0xA1};
// Sent at 921600 baud: starts the controller's side of the session.
const unsigned char kStartFrame[] = {0xC0, 0x00, 0x03, 0xF0, 0x00, 0x0D};

// Sent when the line has carried nothing for a while: the mode query.
const unsigned char kProbeFrame[] = {0xC0, 0x00, 0x02, 0xF9, 0x05};
constexpr unsigned char kModeQuery = 0xF9;
constexpr unsigned char kModeReply = 0xF2;

// After a port failure the link waits, closes, waits again and reopens:
// one attempt every 1.2 s until the device answers again.
constexpr unsigned long kFailurePauseMs = 1000;
constexpr unsigned long kReopenPauseMs = 200;
// A line without a frame for this long is asked the mode query; without
// any frame for as long again the controller is taken to have rebooted.
constexpr unsigned long kQuietProbeMs = 1000;
constexpr unsigned long kProbeAnswerMs = 1000;
// Each request that puts a setting back waits this long for its answer.
constexpr unsigned long kRestoreAnswerMs = 1000;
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

// A busy line: batches announced less than kBusyWithinUs apart. The link
// thread then rests kBusyRestMs after each announcement that emptied the
// line before it reads again, so that a busy line costs the link thread and
// the application one wake-up per rest, not one per chunk the serial driver
// hands over (at the full line rate a few hundred a second instead of
// thousands). A frame to send, a request awaiting its reply and stop() end
// the rest at once; a light line never rests, so its frames are announced
// as they come. A peer faster than any line (a pseudo-terminal written flat
// out, beyond kRestBytesPerSecond) is read without rests: there the rests
// would only cap what the link takes.
constexpr long long kBusyWithinUs = 10000;
constexpr unsigned long kBusyRestMs = 3;
constexpr long long kRestBytesPerSecond = 2 * 92160;  // twice 921600 baud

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

int TELKSerialPortThread::open_port(const char* device, unsigned long rate, bool first) {
    // The lock comes before the line settings: the rate belongs to the
    // device, not to one opening of it, so setting it first would retune
    // the line under the session that owns it.
    int rc = first ? port.open_device(device) : port.reopen(device);
    if (rc == -2 && first)
        SerialPort::report(device, errno);
    if (rc != 0)
        return TELK_ERR_PORT_OPEN;
    // Another program's session owns the line: leave it alone, send nothing.
    int locked = port.lock_exclusive();
    if (locked != 0) {
        port.close();
        return locked == kPortLocked ? TELK_ERR_BUSY : TELK_ERR_PORT_OPEN;
    }
    if (port.set_rate(rate) != 0) {
        port.set_aside();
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

    int rc = open_port(copy, kFirstRate, true);
    if (rc != TELK_OK)
        return rc;
    std::memcpy(path, copy, sizeof path);
    return opening_sequence();
}

int TELKSerialPortThread::reopen() {
    // What the controller sent before it went is no part of the new session.
    decoder.reset();
    recv_index = recv_size = 0;
    int rc = open_port(path, kFirstRate, false);
    if (rc != TELK_OK)
        return rc;
    return opening_sequence();
}

int TELKSerialPortThread::opening_sequence() {
    if (write_all(kRateSwitchFrame, sizeof kRateSwitchFrame) != 0) {
        port.set_aside();
        return TELK_ERR_PORT_OPEN;
    }
    // A socket has no line rate: the connection stays, a reconnection would
    // only be another client.
    if (!port.is_socket()) {
        int rc = open_port(path, kLinkRate, false);
        if (rc != TELK_OK)
            return rc;
    }
    if (write_all(kStartFrame, sizeof kStartFrame) != 0) {
        port.set_aside();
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
    // The same device again, as every reopening (a pseudo-terminal that
    // went away is not opened under its number).
    port.set_aside();
    opened = false;
    int rc = reopen();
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
    recv_size = count;
    recv_index = 0;
    batch_bytes += static_cast<long long>(count);
    return false;
}

void TELKSerialPortThread::rest_if_busy() {
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const long long since = now - last_batch_us;
    const long long bytes = batch_bytes;
    last_batch_us = now;
    batch_bytes = 0;
    if (since >= kBusyWithinUs || bytes * 1000000 > kRestBytesPerSecond * since)
        return;
    if (tx_length > 0 || !running)
        return;
    {
        std::lock_guard<std::mutex> hold(reply_mutex);
        if (awaiting)
            return;
    }
    // A wake-up consumed here is not lost: the loop looks at the transmit
    // queue and at `running` before it reads again.
    wakeup.wait(kBusyRestMs);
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
        recv_size = count;
        recv_index = 0;
        batch_bytes += static_cast<long long>(count);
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

void TELKSerialPortThread::drop_queued() {
    bool reset_now;
    {
        MutexGuard guard(tx_mutex);
        tx_length = 0;
        reset_now = reset_after_flush;
        reset_after_flush = false;
    }
    if (reset_now)
        finish_reset(TELK_ERR_PORT_OPEN);
}

void TELKSerialPortThread::finish_reset(int result) {
    reset_result = result;
    reset_done.send();
}

void TELKSerialPortThread::go_down(unsigned long pause_ms, bool after_reset) {
    // What was delivered so far is announced before the outage.
    if (batch_pending)
        end_batch();
    port.set_aside();
    opened = false;
    down = true;
    down_pause = pause_ms;
    reset_pending = reset_pending || after_reset;
}

void TELKSerialPortThread::bring_up() {
    // Frames queued while the line is down are dropped as they come: the
    // controller could not take them, and a frame sent late could do harm
    // (a CAN frame meant for then).
    for (unsigned long left = down_pause; left > 0 && running;) {
        unsigned long step = left < kPauseStepMs ? left : kPauseStepMs;
        drop_queued();
        OSThread::sleep(step);
        left -= step;
    }
    drop_queued();
    if (!running)
        return;  // the end of routine() answers a reset still waiting
    int rc = reopen();
    if (rc == TELK_OK && !restore_settings())
        rc = running ? TELK_ERR_TIMEOUT : TELK_ERR_PORT_OPEN;
    if (reset_pending) {
        reset_pending = false;
        finish_reset(rc);
    }
    if (rc == TELK_OK) {
        down = false;
        probe_sent_ms = 0;
        note_frame();
        return;
    }
    port.set_aside();
    opened = false;
    down_pause = kFailurePauseMs + kReopenPauseMs;
}

bool TELKSerialPortThread::restore_settings() {
    std::vector<SettingsInForce::Step> steps;
    settings.replay(steps);
    steps.push_back({{kModeQuery}, 1, kModeReply});
    for (const SettingsInForce::Step& step : steps) {
        unsigned char frame[wire::max_frame_size(SettingsInForce::kMaxRequest)];
        const int n = wire::encode_frame(frame, step.bytes, step.length);
        if (write_all(frame, n) != 0)
            return false;
        // One request at a time, as the application's own go: the
        // controller's input is never flooded.
        if (step.reply >= 0 && !await_reply(step.reply))
            return false;
    }
    return true;
}

bool TELKSerialPortThread::await_reply(int type) {
    const long long deadline = now_ms() + static_cast<long long>(kRestoreAnswerMs);
    while (running && now_ms() < deadline) {
        unsigned char b;
        const int rc = readbyte(b);
        if (rc == kPortReadError)
            return false;
        if (rc != TELK_OK)
            continue;
        const int n = decoder.feed(b);
        if (n <= 0)
            continue;
        note_frame();
        const unsigned char* p = decoder.payload();
        if (wire::classify(p[0]) == wire::MessageClass::reply && p[0] == type)
            return true;
        // Bus traffic of the controller's defaults, or an answer nobody
        // awaits: dropped.
    }
    return false;
}

bool TELKSerialPortThread::controller_silent() {
    const long long now = now_ms();
    // Frames decoded since the last check count as arriving now: the check
    // comes before every read, so this is late by no more than the decoding
    // of one read's bytes, and the clock is read once per read.
    if (frame_seen) {
        last_frame_ms = now;
        frame_seen = false;
    }
    const long long last = last_frame_ms;
    if (probe_sent_ms != 0 && last >= probe_sent_ms)
        probe_sent_ms = 0;  // something came
    if (probe_sent_ms == 0) {
        // A write that fails shows up as a failed read right after.
        if (now - last >= static_cast<long long>(kQuietProbeMs) &&
            write_all(kProbeFrame, sizeof kProbeFrame) == 0)
            probe_sent_ms = now;
        return false;
    }
    return now - probe_sent_ms >= static_cast<long long>(kProbeAnswerMs);
}

long long TELKSerialPortThread::now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TELKSerialPortThread::note_frame() {
    frame_seen = true;
}

void TELKSerialPortThread::routine(void*) {
    decoder.reset();
    note_frame();
    down = false;
    reset_pending = false;
    probe_sent_ms = 0;
    while (running) {
        if (down) {
            bring_up();
            continue;
        }
        if (tx_length > 0) {
            int written;
            if (flush_tx(&written)) {
                if (written != 0) {
                    finish_reset(TELK_ERR_PORT_OPEN);
                } else {
                    // The controller restarts: give it time, then open the
                    // line as at the start of the session.
                    go_down(kResetPauseMs + kResetReopenPauseMs, true);
                    continue;
                }
            }
        }
        // Bytes still in the read buffer are decoded without a look at the
        // clock: the line's silence is judged before the next read.
        if (recv_index == recv_size && controller_silent()) {
            go_down(0, false);
            continue;
        }
        unsigned char b;
        int rc = readbyte(b);
        if (rc == kPortReadError) {
            go_down(kFailurePauseMs + kReopenPauseMs, false);
            continue;
        }
        if (rc != TELK_OK)
            continue;
        int n = decoder.feed(b);
        if (n > 0) {
            note_frame();
            deliver(decoder.payload(), n);
        }
        // Every byte read so far is decoded and the line has no more for
        // now: announce what the reads brought, once.
        if (batch_pending && recv_index == recv_size && input_drained()) {
            // A batch cut short by kMaxBatchReads left input waiting: the
            // line brings more than the thread takes, so no rest then.
            const bool emptied = batch_reads < kMaxBatchReads;
            end_batch();
            batch_reads = 0;
            if (emptied)
                rest_if_busy();
        }
    }
    if (batch_pending)
        end_batch();
    // Frames queued by reply-less requests just before stop() were already
    // reported as sent: write them before the port is closed (a line that
    // is down drops them). A reset asked for meanwhile is not carried out.
    int written = 0;
    bool reset_now = !down && tx_length > 0 && port.is_open() ? flush_tx(&written) : false;
    drop_queued();
    if (reset_now || reset_pending) {
        reset_pending = false;
        finish_reset(TELK_ERR_PORT_OPEN);
    }
}
