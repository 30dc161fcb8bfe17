// SPDX-License-Identifier: MIT
// The daemon's one session with the vehicle-bus controller (libtelk's own
// code, linked in): it applies the daemon's bus-wide settings, hands every
// bus message the controller forwards to the endpoint and, as CAN frames,
// to the bus's sinks (the socketcand front end), and runs the requests it
// forwards on one worker thread, in the order they came. While the
// controller is gone (rebooted, unplugged) the library reconnects; the
// worker notices by a periodic mode query and applies the settings again
// once the controller answers. Until the settings are known to be in force
// again no bus message reaches a front end: a controller back at its
// defaults forwards traffic of the wrong kind (plain frames on a channel
// the daemon runs in J1939 mode), and such a message makes the worker
// check at once instead of at its next round.
#ifndef TELKD_CONTROLLER_H
#define TELKD_CONTROLLER_H

#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "settings.h"
#include "wire_format.h"

namespace telkd {

// Receiver of the controller's bus messages, called on the link thread with
// the payload (type byte first); it must not block.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void message(const uint8_t* p, int n) = 0;
    // The messages of one read of the line have all been handed over: a
    // sink may write what it gathered now, in one go per receiver.
    virtual void batch_end() {}
};

// The bus-wide settings in force, as a client asks for them.
struct InForce {
    ChannelSettings can[2];
    telk_mode j1708 = TELK_MODE_J1708;
    uint8_t firmware[2] = {0, 0};
    uint8_t mode_byte(int i) const;  // 0, 1: CAN channels; 2: the J1708 port
};

class Controller : public Bus {
public:
    Controller();
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Opens the session on settings.device and applies the settings; false
    // with error set when the controller cannot be reached.
    bool open(const Settings& settings, std::string& error);
    void close();
    // New bus-wide settings (a reload): applied by the worker.
    void reconfigure(const Settings& settings);
    InForce in_force() const;

    void set_message_sink(MessageSink* sink);

    // Runs a client's request on the controller (on the worker thread):
    // `done` gets the controller's reply, of type reply_type (naming the
    // request's channel when by_channel) and at least min_length bytes, or
    // an empty payload when none came. A reply_type of -1: the request
    // awaits no reply, and done gets an empty payload once it is sent.
    using Done = std::function<void(const Payload& reply)>;
    struct Answer {
        int reply_type;
        bool by_channel;
        int min_length;
    };
    void forward(const uint8_t* p, int n, const Answer& answer, Done done);

    // Bus
    int channel_count() const override { return 2; }
    void attach(FrameSink* sink, uint8_t channel) override;
    void detach(FrameSink* sink) override;
    int send(const CanFrame& frame) override;
    bool error_status(uint8_t channel, uint32_t status[4]) override;
    bool reachable() const override { return answering_; }

private:
    struct Job {
        Payload request;
        Answer answer;
        Done done;
    };
    static void on_message(void* self, unsigned char* p, int n);
    static void on_batch_end(void* self);
    void deliver(const uint8_t* p, int n);
    bool apply_settings();
    void check_controller();
    // Bus messages flow to the front ends only while the settings are in
    // force; a closed gate asks the worker for a check (link thread).
    bool passes_gate(const uint8_t* p, int n);
    void run_job(const Job& job);
    void worker();

    mutable std::mutex m_;  // settings, jobs
    std::condition_variable cv_;
    Settings settings_;
    InForce in_force_;
    std::deque<Job> jobs_;
    bool reapply_ = false;
    bool stopping_ = false;
    bool open_ = false;
    bool lost_ = false;  // worker only
    bool check_now_ = false;  // a message of the wrong kind came
    // Delivering: the settings are in force. The modes are the link
    // thread's copy of in_force_'s, read per message without m_.
    std::atomic<bool> delivering_{false};
    std::atomic<bool> check_asked_{false};
    std::atomic<bool> answering_{true};  // !lost_, for the front ends' threads
    std::atomic<uint8_t> channel_mode_[2] = {{TELK_MODE_CAN}, {TELK_MODE_CAN}};
    std::thread worker_;

    std::mutex sinks_m_;  // held while delivering, so detach() waits for it
    MessageSink* message_sink_ = nullptr;
    std::vector<std::pair<FrameSink*, uint8_t>> sinks_;
    // The frames of the read being handed over, for the sinks at its end
    // (one wake-up of a front end per read, not per frame); link thread.
    std::vector<CanFrame> batch_;
    std::vector<CanFrame> sink_batch_;  // batch_'s frames of one sink
};

}  // namespace telkd

#endif
