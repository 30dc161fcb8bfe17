// SPDX-License-Identifier: MIT
// One open receiver: its line, the reader thread that alone reads it, and
// the decoded state the getters copy under the state lock.
#ifndef GPS_SESSION_H
#define GPS_SESSION_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "decoder.h"
#include "gps.h"
#include "gpsd_link.h"
#include "os_thread.h"
#include "serial_port.h"
#include "wake_fd.h"

namespace gps {

class Session : private OSThread {
public:
    // Opens the device, finds the rate and starts the reader thread (or,
    // for a gpsd address, connects to gpsd). On success *out owns the new
    // session.
    static uint32_t open(const char* path, Session** out);
    // Stops and joins the reader thread; the line closes with the object.
    ~Session() override;

    uint32_t fix(int32_t* fix);
    uint32_t location(gps_location_t* out);
    uint32_t satellites(gps_satellite_t* out, int32_t capacity, int32_t* count);
    uint32_t antenna(int32_t* status);
    uint32_t utc_time(gps_utc_time_t* out);

    void set_callback(gps_nmea_callback_t callback);
    void clear_callback();

    // True on the reader thread (that is, inside the NMEA callback).
    static bool on_reader_thread();

private:
    Session();
    void routine(void*) override;
    static void deliver(void* self, const char* sentence);
    // Runs op on the receiver state under the state lock; why the line was
    // lost instead once the reader thread has lost it.
    template <typename Op>
    uint32_t with_state(Op op) {
        if (const uint32_t lost = lost_)
            return lost;
        std::lock_guard<std::mutex> hold(state_lock_);
        return op(decoder_.state());
    }

    SerialPort line_;
    // In place of the line when the session reads gpsd.
    GpsdLink gpsd_;
    // Ends the reader's wait on the line when the session closes.
    WakeFd wake_;
    std::mutex state_lock_;
    Decoder decoder_;
    // GPS_OK, or the status the getters answer once the line is lost.
    std::atomic<uint32_t> lost_{GPS_OK};
    // Steady-clock time of the last good sentence, in milliseconds.
    std::atomic<long> last_sentence_ms_{0};
    static long now_ms();

    // Guards calls_, and is held only briefly: never while the callback
    // runs, since a callback may call the getters (which take the
    // interface's session lock) while another thread, holding that lock,
    // replaces or clears it. Clearing waits on callback_done_ for a call in
    // progress to end.
    std::mutex callback_lock_;
    std::condition_variable callback_done_;
    int calls_ = 0;  // calls in progress
    std::atomic<gps_nmea_callback_t> callback_{nullptr};
};

}  // namespace gps

#endif
