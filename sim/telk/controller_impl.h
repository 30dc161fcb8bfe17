// SPDX-License-Identifier: MIT
// The inside of the simulated vehicle-bus controller, shared by its source
// files: controller.cpp (the line hooks, output, the public calls),
// requests.cpp (which handler takes which request), session.cpp, can.cpp,
// j1939.cpp, obd2.cpp, j1708.cpp (the handlers of each family and what each
// forwards), engine_thread.cpp and replay.cpp.
//
// The line thread (sim/line) hands the host's bytes to received(): frames
// are decoded, recorded and answered on that thread. Other threads (engine,
// replay, the test itself) only queue encoded frames on the line.
#ifndef TELK_SIM_CONTROLLER_IMPL_H
#define TELK_SIM_CONTROLLER_IMPL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "controller_choices.h"
#include "engine.h"
#include "frame.h"
#include "history.h"
#include "j1939_framing.h"
#include "line.h"
#include "telk_sim.h"

namespace telksim {

using Clock = std::chrono::steady_clock;

// Big-endian fields of the frames.

inline uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
inline uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]; }
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline void put32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
inline void put24(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

template <typename T>
inline bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds to a bounded list without duplicates; returns the verdict.
template <typename T>
inline uint8_t list_add(std::vector<T>& list, T value, unsigned capacity) {
    if (contains(list, value))
        return choice::kVerdictOk;
    if (list.size() >= capacity)
        return choice::kVerdictListFull;
    list.push_back(value);
    return choice::kVerdictOk;
}

template <typename T>
inline uint8_t list_remove(std::vector<T>& list, T value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end())
        return choice::kVerdictAbsent;
    list.erase(it);
    return choice::kVerdictOk;
}

// A channel as the controller powers it on.
inline ChannelState power_on_channel() {
    ChannelState c;
    c.mode_byte = choice::kPowerOnModes[0];
    c.speed_code = choice::kPowerOnSpeedCode;
    c.address = choice::kPowerOnJ1939Address;
    return c;
}

struct Controller::Impl : simline::Protocol {
    // --- state, recording (guarded by m) -----------------------------------
    mutable std::mutex m;
    std::condition_variable host_cv;
    uint8_t fw_major = choice::kFirmwareMajor, fw_minor = choice::kFirmwareMinor;
    std::array<uint8_t, 3> boot_modes{choice::kPowerOnModes[0], choice::kPowerOnModes[1],
                                      choice::kPowerOnModes[2]};
    std::array<uint8_t, 3> modes = boot_modes;
    ChannelState channels[2];
    std::vector<uint8_t> j1708_list;
    std::vector<uint16_t> j1587_list;
    unsigned line_rate = choice::kPowerOnLineRate;
    bool started = false;
    // After a reboot the controller answers nothing until a start message.
    bool awaiting_start = false;
    int resets = 0;
    Clock::time_point deaf_until{};
    bool silent = false;
    unsigned reply_delay_ms = 0;
    std::function<void(const Bytes&)> callback;
    j1939::Reassembler reassembler[2] = {j1939::Reassembler(choice::kJ1939MaxGroup),
                                         j1939::Reassembler(choice::kJ1939MaxGroup)};
    unsigned oversize = 0;
    bool obd2_responder = true;
    bool engine_on = false;
    uint8_t engine_channel = 0;
    Engine engine;

    // Frames the host sent: numbered on arrival, handed out by
    // wait_host_frame once the controller has acted on them.
    simline::History host{kHostHistoryFrames};

    // --- the line and what only its thread touches --------------------------
    simline::Line line;
    std::atomic<bool> stopping{false};
    wire::FrameDecoder decoder;
    struct Pending {
        Clock::time_point due;
        uint64_t number;
        Bytes payload;
    };
    std::deque<Pending> pending;  // requests waiting for the reply delay

    // --- engine thread ---------------------------------------------------------
    std::thread engine_thread;
    std::mutex engine_m;
    std::condition_variable engine_cv;
    std::atomic<bool> engine_stop{false};

    explicit Impl(const std::string& link_path);

    // --- the line's hooks (on its thread) --------------------------------------

    void plugged() override { decoder.reset(); }
    void unplugged() override { decoder.reset(); }
    void rebooted() override;

    void received(const uint8_t* p, size_t n, Clock::time_point now) override;

    Clock::time_point due(Clock::time_point now) override;

    // --- output ------------------------------------------------------------------

    // Encodes and queues frames; `raw_bytes` queues bytes as they are.
    void enqueue(const Bytes* payloads, size_t count, bool raw_bytes);

    void reply(Bytes payload) { enqueue(&payload, 1, false); }
    void status(uint8_t verdict) { reply({choice::kStatusReply, verdict}); }
    // Answers a list read: the reply's head, the count (4 bytes), then each
    // entry in `width` big-endian bytes, read under m.
    template <typename T>
    void reply_list(Bytes r, const std::vector<T>& list, int width) {
        {
            std::lock_guard<std::mutex> g(m);
            put32(r, uint32_t(list.size()));
            for (T v : list)
                for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
                    r.push_back(uint8_t(uint32_t(v) >> shift));
        }
        reply(r);
    }
    // Answers the status reply with what `change` returns, run under m: the
    // shape of every request that edits a list or slot.
    template <typename F>
    void verdict_of(F change) {
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = change();
        }
        status(v);
    }

    // --- requests -----------------------------------------------------------------------

    using Handler = void (Impl::*)(const uint8_t* p, size_t n);
    struct Request {
        uint8_t type;
        uint8_t min, max;   // payload length, type byte included
        bool answers;       // a status or data reply is expected
        bool channel;       // byte 1 is a CAN channel (0 or 1)
        Handler handler;
    };
    static const Request* find_request(uint8_t type);

    void handle(const Bytes& payload, uint64_t number);

    void dispatch(const uint8_t* p, size_t n);

    void power_on_locked();

    void sync_modes_locked();

    // Session messages.
    void on_rate(const uint8_t*, size_t) {}
    void on_start(const uint8_t*, size_t) {}
    void on_mode_query(const uint8_t*, size_t);
    void on_mode_write(const uint8_t* p, size_t);
    void on_version(const uint8_t*, size_t);
    void on_reset(const uint8_t* p, size_t);

    // CAN.
    void on_can_data(const uint8_t* p, size_t n);
    void on_can_remote(const uint8_t* p, size_t);
    void on_set_speed(const uint8_t* p, size_t);
    void on_set_timing(const uint8_t* p, size_t);
    void on_get_speed(const uint8_t* p, size_t);
    void on_bus_error(const uint8_t* p, size_t);
    void on_set_mask11(const uint8_t* p, size_t);
    void on_set_mask29(const uint8_t* p, size_t);
    void store_slot(uint8_t ch, uint8_t index, const ChannelState::Slot& s);
    void on_get_mask(const uint8_t* p, size_t);
    void on_remove_mask(const uint8_t* p, size_t);
    void on_reset_masks(const uint8_t* p, size_t);

    // J1939.
    void on_j1939_write(const uint8_t* p, size_t n);
    void on_pgn_add(const uint8_t* p, size_t);
    void on_pgn_remove(const uint8_t* p, size_t);
    void on_pgn_clear(const uint8_t* p, size_t);
    void on_pgn_list(const uint8_t* p, size_t);
    void on_j1939_config(const uint8_t* p, size_t);
    void on_j1939_get_config(const uint8_t* p, size_t);

    // OBD-II.
    void on_obd2_write(const uint8_t* p, size_t n);
    void on_obd2_add(const uint8_t* p, size_t);
    void on_obd2_remove(const uint8_t* p, size_t);
    void on_obd2_clear(const uint8_t* p, size_t);
    void on_obd2_list(const uint8_t* p, size_t);

    // J1708 and J1587.
    void on_j1708_write(const uint8_t* p, size_t);
    void on_j1587_write(const uint8_t* p, size_t);
    void on_j1708_add(const uint8_t* p, size_t);
    void on_j1708_remove(const uint8_t* p, size_t);
    void on_j1708_clear(const uint8_t* p, size_t);
    void on_j1708_list(const uint8_t*, size_t);
    static bool valid_pid(uint16_t pid) { return pid <= 510 && pid != 255; }
    void on_j1587_add(const uint8_t* p, size_t);
    void on_j1587_remove(const uint8_t* p, size_t);
    void on_j1587_clear(const uint8_t*, size_t);
    void on_j1587_list(const uint8_t*, size_t);

    // --- what the host puts on the bus ---------------------------------------------------

    // The other nodes see the host's frame: the OBD-II responder and, for a
    // J1939 request, the engine.
    void host_on_bus(const CanFrame& f);

    void host_group(uint8_t channel, const j1939::Group& request);

    EngineValues current_values();

    // --- what the controller forwards from its bus -------------------------------------------

    void bus(const CanFrame& f);

    // Builds the host message for a bus frame by the channel's mode; false
    // when nothing is forwarded.
    bool forward_locked(const CanFrame& f, Bytes* out);

    bool forward_can_locked(const ChannelState& c, const CanFrame& f, Bytes* out);

    bool forward_j1939_locked(const ChannelState& c, const CanFrame& f, Bytes* out);

    // 29-bit diagnostic single frames reach the host without their PCI byte.
    bool forward_obd2_locked(const ChannelState& c, const CanFrame& f, Bytes* out);

    static bool pgn_passes(const ChannelState& c, const j1939::Group& g);

    static Bytes j1939_message(uint8_t channel, const j1939::Group& g);

    // --- engine thread ----------------------------------------------------------------------

    void engine_loop(uint8_t channel);

    void stop_engine();
};

}  // namespace telksim

#endif
