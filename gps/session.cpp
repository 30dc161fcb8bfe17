// SPDX-License-Identifier: MIT
#include "session.h"

#include <algorithm>
#include <chrono>

#include "held_device.h"
#include "rate_search.h"

namespace gps {

namespace {

// Runs a receiver session around a reader thread that sleeps on the line and feeds what arrives to
// the decoder. Opening goes line, rate, thread, and only a session that passed all three is handed
// out. The decoder hands sentences to deliver(), which stamps their arrival and calls the
// application's callback. Getters copy the decoded state under the state lock, or report
// GPS_ERR_LINE_LOST once the thread has lost the line.
thread_local bool reader_thread = false;

// Opens the receiver's line and takes its exclusive lock: one session per
// device, and a second opener, in this process or another, is told at once.
// The lock goes with the descriptor, so a session that dies leaves none
// behind.
uint32_t open_line(SerialPort& line, const char* path) {
    int rc = line.open_device(path);
    if (rc == 0)
        rc = line.lock_exclusive();
    if (rc == 0)
        return GPS_OK;
    line.close();
    return rc == -4 ? GPS_ERR_DEVICE_BUSY : GPS_ERR_PORT_OPEN;
}

}  // namespace

Session::Session() : decoder_(&Session::deliver, this, &state_lock_) {}

uint32_t Session::open(const char* path, Session** out) {
    Session* s = new Session;
    uint32_t rc;
    if (names_gpsd(path)) {
        rc = s->gpsd_.open(path);
    } else if (held_exclusively(path)) {
        rc = GPS_ERR_DEVICE_BUSY;
    } else {
        rc = open_line(s->line_, path);
        if (rc == GPS_OK && find_rate(s->line_) == 0)
            rc = GPS_ERR_NO_RECEIVER;
    }
    if (rc == GPS_OK) {
        if (!s->wake_.valid() || s->run(nullptr) != 0)
            rc = GPS_ERR_RESOURCES;
    }
    if (rc != GPS_OK) {
        delete s;
        return rc;
    }
    s->last_sentence_ms_ = now_ms();
    *out = s;
    return GPS_OK;
}

Session::~Session() {
    // A reader never started is joined at once.
    wake_.wake();
    // The reader uses the line, decoder and locks, so it must end before they are destroyed.
    join();
}

bool Session::on_reader_thread() { return reader_thread; }

void Session::routine(void*) {
    reader_thread = true;
    char buf[4096];
    for (;;) {
        // No time-out: the thread sleeps until the line or the wake-up has
        // something.
        unsigned long n = 0;
        const int rc = gpsd_.is_open() ? gpsd_.read_or_wake(buf, sizeof buf, n, wake_.fd())
                                       : line_.read_or_wake(buf, sizeof buf, n, wake_.fd(), SerialPort::kNoLimit);
        if (rc != 0) {
            lost_ = gpsd_.is_open() ? gpsd_.failure() : static_cast<uint32_t>(GPS_ERR_LINE_LOST);
            return;
        }
        // A stop is seen before the bytes, even on a line that never falls
        // quiet.
        if (wake_.drain())
            return;
        if (n > 0)
            decoder_.feed(buf, n);
    }
}

long Session::now_ms() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

void Session::deliver(void* self, const char* sentence) {
    Session* s = static_cast<Session*>(self);
    s->last_sentence_ms_ = now_ms();
    if (s->callback_.load() == nullptr)
        return;
    gps_nmea_callback_t callback;
    {
        std::lock_guard<std::mutex> hold(s->callback_lock_);
        callback = s->callback_.load();
        if (callback == nullptr)
            return;
        ++s->calls_;
    }
    callback(sentence);
    {
        std::lock_guard<std::mutex> hold(s->callback_lock_);
        --s->calls_;
    }
    s->callback_done_.notify_all();
}

void Session::set_callback(gps_nmea_callback_t callback) {
    std::unique_lock<std::mutex> hold(callback_lock_);
    callback_ = callback;
    // Once cleared, no call may be in progress when this returns; a clear
    // from within the callback cannot wait for its own call.
    if (callback == nullptr && !on_reader_thread())
        callback_done_.wait(hold, [this] { return calls_ == 0; });
}

void Session::clear_callback() { set_callback(nullptr); }

uint32_t Session::fix(int32_t* fix) {
    // A receiver that has gone quiet has no fix we know of.
    const bool quiet = now_ms() - last_sentence_ms_ > GPS_FIX_TIMEOUT_MS;
    return with_state([&](const ReceiverState& s) {
        *fix = quiet ? GPS_FIX_NONE : s.fix();
        return static_cast<uint32_t>(GPS_OK);
    });
}

uint32_t Session::location(gps_location_t* out) {
    return with_state([&](const ReceiverState& s) { return s.location(out) ? GPS_OK : GPS_ERR_NO_DATA; });
}

uint32_t Session::satellites(gps_satellite_t* out, int32_t capacity, int32_t* count) {
    return with_state([&](const ReceiverState& s) {
        const Satellites& sats = s.satellites();
        // With 40 in view and capacity 32, this writes 32 records and count becomes 40. A negative
        // capacity would turn into a huge size in the cast, so callers must rule it out.
        std::copy_n(sats.list(), std::min(sats.count(), static_cast<size_t>(capacity)), out);
        *count = static_cast<int32_t>(sats.count());
        return static_cast<uint32_t>(GPS_OK);
    });
}

uint32_t Session::antenna(int32_t* status) {
    return with_state([&](const ReceiverState& s) {
        *status = s.antenna();
        return static_cast<uint32_t>(GPS_OK);
    });
}

uint32_t Session::utc_time(gps_utc_time_t* out) {
    return with_state([&](const ReceiverState& s) { return s.utc_time(out) ? GPS_OK : GPS_ERR_NO_DATA; });
}

}  // namespace gps
