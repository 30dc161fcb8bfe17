// SPDX-License-Identifier: MIT
// The shared vehicle bus as the daemon's front ends see it: CAN frames of
// the controller's channels, delivered to every attached sink, and frames
// sent from any front end. The daemon's session with the controller
// implements it; tests put a fake of their own in its place.
//
// A channel in J1939 mode shows its parameter groups of up to 8 bytes as
// their 29-bit frames (priority, PGN, destination and source in the
// identifier); longer groups are not shown as frames. A frame sent with a
// 29-bit identifier on such a channel goes out as that group.
#ifndef TELKD_BUS_H
#define TELKD_BUS_H

#include <cstddef>
#include <cstdint>

#include <sys/time.h>

namespace telkd {

struct CanFrame {
    uint8_t channel = 0;     // 0 (can0) or 1 (can1)
    uint32_t id = 0;         // without any extended marker
    bool extended = false;   // 29-bit identifier
    bool remote = false;     // remote (request) frame
    uint8_t length = 0;      // 0 to 8
    uint8_t data[8] = {};
    timeval stamp = {0, 0};  // wall-clock time of reception; unset in sends
};

// A front end's receiver of frames. deliver() is called on the bus's own
// thread and must not block: it queues the frame and returns (a slow
// client loses its own oldest frames, never anyone else's).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void deliver(const CanFrame& frame) = 0;
    // The frames of the sink's channels from one read of the line, in
    // order: a front end may write them to its client at once.
    virtual void deliver_batch(const CanFrame* frames, size_t count) {
        for (size_t i = 0; i < count; ++i)
            deliver(frames[i]);
    }
};

class Bus {
public:
    virtual ~Bus() = default;

    virtual int channel_count() const = 0;
    // The sink receives every frame of the channel from the next one on,
    // until detach(). A sink may be attached to several channels. After
    // detach() returns, deliver() is not running and is not called again.
    virtual void attach(FrameSink* sink, uint8_t channel) = 0;
    virtual void detach(FrameSink* sink) = 0;
    // Sends one frame; the frames of one caller go out in the order of
    // its calls. 0 on success, else the library's status code (for
    // instance the transmit queue full, or a channel not in CAN or J1939
    // mode).
    virtual int send(const CanFrame& frame) = 0;
    // The channel's four error-status bytes; false when they cannot be
    // read. A bus without errors reports all zero.
    virtual bool error_status(uint8_t channel, uint32_t status[4]) = 0;
    // False while the controller is lost (it stopped answering and has not
    // come back yet): sends then fail at once.
    virtual bool reachable() const { return true; }
};

}  // namespace telkd

#endif
