// SPDX-License-Identifier: MIT
// Simulated vehicle-bus controller.
//
// A Controller serves the controller's side of the framed serial protocol on
// a pseudo-terminal: it answers the session messages and every bus request,
// keeps the settings a controller keeps (modes, bit rates, filter slots,
// accepted-PGN lists, J1939 address and NAME, OBD-II / J1708 / J1587 filter
// lists), records the frames the host sends (the latest ones: a bounded
// history), and injects received bus
// traffic: single messages, candump log replays, a built-in engine and an
// OBD-II responder. Tests use it in-process; the telk-sim tool wraps it.
//
// Everything the controller decides for itself (confirmation codes, which
// reply types carry which answer, limits) is collected in sim/telk/controller_choices.h.
#ifndef TELK_SIM_H
#define TELK_SIM_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line.h"

namespace telksim {

struct EngineValues;  // engine.h
struct TroubleCode;   // engine.h

using Bytes = std::vector<uint8_t>;

// How much of what the host sent the controller keeps: the latest frames
// and bytes, older ones are forgotten.
constexpr size_t kHostHistoryFrames = 10000;
constexpr size_t kHostHistoryBytes = 256 * 1024;

// A CAN frame as the controller sees it on its bus.
struct CanFrame {
    uint8_t channel = 0;
    uint32_t id = 0;        // without any extended marker
    bool extended = false;  // 29-bit identifier
    bool remote = false;
    Bytes data;             // 0 to 8 bytes
};

// A frame the host sent, as the controller decoded it.
struct HostFrame {
    Bytes payload;  // type byte first
    std::chrono::steady_clock::time_point when;
};

// Faults applied to the controller-to-host line (settable at any time),
// each to whole frames: bit flips, dropped bytes, garbage before a frame,
// stalls; seeded for repeatable runs.
using LineFaults = simline::Faults;

// Per-channel state of the simulated controller (a snapshot).
struct ChannelState {
    uint8_t mode_byte = 1;          // protocol * 2 + 1
    uint8_t speed_code = 3;         // controller speed code (3: 250 kbit/s)
    bool timing_block = false;      // last set-speed used a timing block
    std::array<uint8_t, 5> block{}; // that block
    uint8_t bus_mode = 0;
    std::array<uint8_t, 4> error_status{};
    struct Slot {
        bool used = false;
        uint8_t mode = 0;
        bool extended = false;
        std::array<uint32_t, 4> filter{};  // as received (11-bit: 16 bits each)
    };
    std::array<Slot, 14> slots{};
    std::vector<uint32_t> pgns;          // accepted-PGN list
    uint8_t address = 0xFE;
    std::array<uint8_t, 8> name{};       // NAME as it travels, byte 0 first
    std::vector<uint8_t> obd2_filters;
};

class Controller {
public:
    // Opens a pseudo-terminal. With a link path, the controller also keeps a
    // symbolic link at that path pointing at its current pseudo-terminal, so a
    // client can reopen the same path after unplug() and replug(). A path
    // that exists and is not such a link is refused: start() then fails and
    // error() says why.
    Controller();
    explicit Controller(const std::string& link_path);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Starts / stops the serving thread. start() returns 0 or -1.
    int start();
    void stop();

    // The path to give telk_init: the link path if one was given, else the
    // pseudo-terminal's own path.
    std::string path() const;
    // Why start() or replug() failed.
    std::string error() const;

    // --- settings -------------------------------------------------------
    void set_firmware_version(uint8_t major, uint8_t minor);
    void set_mode_bytes(uint8_t can0, uint8_t can1, uint8_t j1708);
    std::array<uint8_t, 3> mode_bytes() const;
    // While silent the controller records requests and answers none.
    void set_silent(bool silent);
    // Answers each request this long after it arrived (0: at once).
    void set_reply_delay_ms(unsigned ms);
    void set_error_status(uint8_t channel, std::array<uint8_t, 4> status);
    ChannelState channel_state(uint8_t channel) const;
    std::vector<uint8_t> j1708_filters() const;
    std::vector<uint16_t> j1587_filters() const;
    void set_line_faults(const LineFaults& faults);

    // --- observation ----------------------------------------------------
    // Line rate the host last selected (460800 until the rate switch, then
    // 921600), whether the start message arrived, and resets seen.
    unsigned line_rate() const;
    bool started() const;
    // Waits until a host has sent its start message (timeout_ms < 0: for
    // ever); bus traffic reaches the host only from then on.
    bool wait_started(int timeout_ms);
    int reset_count() const;
    // The frames the host sent since the last clear, in order: the latest
    // kHostHistoryFrames of them.
    std::vector<HostFrame> host_frames() const;
    void clear_host_frames();
    // Waits for the next host frame (counted from the last clear) whose type
    // byte is `type` and that was not yet returned by this function; true
    // with *out filled (if out is not null), false after timeout_ms. A frame
    // is returned once the controller has acted on it, so channel_state()
    // and the other observations already show its effect.
    bool wait_host_frame(uint8_t type, Bytes* out, int timeout_ms);
    // The raw bytes the host wrote, in order (since the last clear): the
    // latest kHostHistoryBytes of them.
    Bytes host_bytes() const;
    // Host CAN frames (types 0x14 and 0x5F) decoded, in order.
    std::vector<CanFrame> written_can_frames() const;
    // Called on the serving thread for each host frame (null: none).
    void on_host_frame(std::function<void(const Bytes&)> callback);

    // --- injection (controller to host) -----------------------------------
    void send_payload(const Bytes& payload);     // framed, through the line faults
    // Many payloads in one go (one lock, one wake-up of the line thread):
    // the cheap path for heavy traffic.
    void send_payloads(const std::vector<Bytes>& payloads);
    void send_raw(const Bytes& bytes);           // written as they are
    // A frame on the controller's bus. On a channel in CAN mode it reaches
    // the host as a CAN message (0x15 / 0x5E); in J1939 mode the controller
    // does the J1939 framing (single frames and TP.CM BAM + TP.DT of up to 64
    // bytes; longer ones are counted in oversize_j1939()); in OBD-II mode
    // 29-bit diagnostic frames reach the host as OBD-II messages (0x2B).
    void bus_frame(const CanFrame& frame);
    unsigned oversize_j1939() const;
    // Messages as the controller forwards them after its own framing: they
    // pass the channel's (or port's) filter list, whatever the mode.
    void send_j1939(uint8_t channel, uint32_t pgn, uint8_t destination, uint8_t source,
                    uint8_t priority, const Bytes& data);
    void send_obd2(uint8_t channel, uint8_t format, uint8_t target, uint8_t source,
                   uint8_t priority, const Bytes& data);
    void send_j1708(uint8_t port, const Bytes& mid_and_data);
    void send_j1587(uint8_t port, uint16_t pid, const Bytes& data);

    // Replays a candump log file ("(t) ifname ID#DATA" lines; ifnames are
    // numbered by first appearance: channel 0, 1; lines on further interfaces
    // are skipped). realtime: keep the recorded pace; else as fast as
    // possible. Returns the number of frames delivered to bus_frame, or -1
    // when the file cannot be read. Blocks until done.
    long replay_candump(const std::string& file, bool realtime);
    // The same at `speed` times the recorded pace (0: as fast as possible).
    long replay_candump_at(const std::string& file, double speed);

    // Built-in engine: periodic EEC1, EEC2, ET1, LFC, TCO1 with changing
    // values and an occasional DM1, on the given channel, as bus frames.
    void start_engine(uint8_t channel = 0);
    void stop_engine();
    // The engine driven by a caller with a clock of its own instead of the
    // built-in thread (box-sim's trip): the values and active trouble codes
    // from now on, for the groups, the answers to requests and the OBD-II
    // responder; engine_tick() sends the groups due at tick number `tick`
    // (ticks of the caller's clock, kEngineTickMs apart at its pace).
    void set_engine_values(const EngineValues& values, uint8_t channel = 0);
    void set_trouble_codes(const std::vector<TroubleCode>& codes);
    void engine_tick(unsigned tick);
    // OBD-II responder: answers service 0x01 PIDs 0x00, 0x05, 0x0C, 0x0D
    // asked as raw CAN frames to 0x7DF or 0x18DB33F1, and as OBD-II messages
    // on a channel in OBD-II mode. On by default.
    void set_obd2_responder(bool on);

    // --- unplugging ---------------------------------------------------------
    // Closes the pseudo-terminal (the host's reads fail) / opens a new one
    // (re-pointing the link path, if any).
    // Also when the serving thread has ended.
    void unplug();
    int replug();
    // The controller reboots keeping its pseudo-terminal, as when its power
    // dips: it forgets the session and its settings (power-on state, as
    // after a reset), is back at its first line rate (460800), and sends
    // nothing, not even replies, until the host's start message.
    void reboot();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace telksim

#endif
