// The simulated vehicle-bus controller: request handling and bus traffic
// towards the host, on the shared simulator line (sim/line/line.h).
//
// The line thread reads what the host writes and hands it here: frames are
// decoded, recorded and answered on that thread. Other threads (engine,
// replay, the test itself) only queue encoded frames on the line.
#include "telk_sim.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "candump.h"
#include "controller_choices.h"
#include "engine.h"
#include "frame.h"
#include "history.h"
#include "j1939_framing.h"
#include "line.h"
#include "pacer.h"

namespace telksim {

using Clock = std::chrono::steady_clock;

namespace {

// Multi-byte numbers in the host's messages are big-endian, so bytes 98 DB 33 F1 read as
// 0x98DB33F1. Nothing here checks a length: callers rely on the length check in dispatch() or make
// their own.
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]; }
uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
// Appends to what is already in the reply, most significant byte first, so handlers can build a
// message field by field in wire order.
void put32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void put24(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

template <typename T>
bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds to a bounded list without duplicates; returns the verdict.
template <typename T>
uint8_t list_add(std::vector<T>& list, T value, unsigned capacity) {
    // The duplicate check comes before the capacity check, so adding a value that is already in a
    // full list still gets the OK verdict and changes nothing.
    if (contains(list, value))
        return choice::kVerdictOk;
    if (list.size() >= capacity)
        return choice::kVerdictListFull;
    list.push_back(value);
    return choice::kVerdictOk;
}

// Erasing the first match is enough, because list_add() refuses duplicates. A value that is not in
// the list gets its own verdict and leaves the list as it was.
template <typename T>
uint8_t list_remove(std::vector<T>& list, T value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it == list.end())
        return choice::kVerdictAbsent;
    list.erase(it);
    return choice::kVerdictOk;
}

// Gives the mode byte of channel 0 whichever channel it is used for. Callers must put the right
// mode on channel 1 afterwards, as the constructor and power_on_locked() do.
ChannelState power_on_channel() {
    ChannelState c;
    c.mode_byte = choice::kPowerOnModes[0];
    c.speed_code = choice::kPowerOnSpeedCode;
    c.address = choice::kPowerOnJ1939Address;
    return c;
}

// Does a used filter slot let this frame through (see controller_choices.h)?
bool slot_matches(const ChannelState::Slot& s, const CanFrame& f) {
    // An 11-bit and a 29-bit frame can have the same number as id, so the frame format is compared
    // before the id.
    if (s.extended != f.extended)
        return false;
    if (f.extended) {
        // Mode 0 pairs an id with a mask, and bits that are clear in the mask are not compared.
        // With filter 0x18FEF100 and mask 0x00FFFF00 the id 0x0CFEF121 passes: the two differ only
        // in bits outside the mask. An all-zero mask passes every 29-bit id.
        if (s.mode == 0)
            return ((f.id ^ s.filter[0]) & s.filter[1] & 0x1FFFFFFF) == 0;
        // In the other modes both words are exact ids, and matching either one is enough.
        return f.id == (s.filter[0] & 0x1FFFFFFF) || f.id == (s.filter[1] & 0x1FFFFFFF);
    }
    if (s.mode == 0) {
        // An 11-bit slot has four words, which mode 0 reads as two id and mask pairs: words 0 and
        // 1, then words 2 and 3. One matching pair lets the frame through.
        for (int pair = 0; pair < 2; ++pair)
            if (((f.id ^ s.filter[2 * pair]) & s.filter[2 * pair + 1] & 0x7FF) == 0)
                return true;
        return false;
    }
    // Outside mode 0 the four words are four exact ids, cut to 11 bits.
    for (uint32_t w : s.filter)
        if (f.id == (w & 0x7FF))
            return true;
    return false;
}

// Used slots are alternatives, so one match is enough. A channel with no used slot lets every
// frame through; once one slot is set, frames that match none are dropped.
bool slots_pass(const ChannelState& c, const CanFrame& f) {
    bool any = false;
    for (const auto& s : c.slots) {
        if (!s.used)
            continue;
        any = true;
        if (slot_matches(s, f))
            return true;
    }
    return !any;
}

simline::LineSettings line_settings(const std::string& link_path) {
    simline::LineSettings s;
    s.link_path = link_path;
    s.baud = choice::kPowerOnLineRate;
    // Garbage never holds a start or escape byte, which would open a frame
    // or escape the next one instead of merely being noise.
    s.garbage_avoids = {wire::kFrameStart, wire::kFrameEscape};
    s.max_queued = choice::kMaxQueuedBytes;
    s.history_bytes = kHostHistoryBytes;
    return s;
}

}  // namespace

// Host bytes come in through received(), which decodes them; handle() records the session state,
// dispatch() picks the handler, and the handler answers through reply() and enqueue(). Bus frames
// from the engine, a replay or the test come in through bus(), are filtered by the channel's state
// and join the same enqueue(). The mutex m is not recursive and enqueue() takes it, so code must
// release m before it replies or sends. Methods ending in _locked expect the caller to hold m.
struct Controller::Impl : simline::Protocol {
    // --- state, recording (guarded by m) -----------------------------------
    mutable std::mutex m;
    // Notified when the start message arrives; wait_started() sleeps on it.
    std::condition_variable host_cv;
    uint8_t fw_major = choice::kFirmwareMajor, fw_minor = choice::kFirmwareMinor;
    // The modes a power-on returns to. set_mode_bytes() changes these and the current modes
    // together, while a mode write from the host changes the current ones alone and is lost at the
    // next reset.
    std::array<uint8_t, 3> boot_modes{choice::kPowerOnModes[0], choice::kPowerOnModes[1],
                                      choice::kPowerOnModes[2]};
    std::array<uint8_t, 3> modes = boot_modes;
    // The mode byte in each channel repeats modes[0] or modes[1], so a change to modes must be
    // followed by sync_modes_locked().
    ChannelState channels[2];
    std::vector<uint8_t> j1708_list;
    std::vector<uint16_t> j1587_list;
    unsigned line_rate = choice::kPowerOnLineRate;
    bool started = false;
    // After a reboot the controller answers nothing until a start message.
    bool awaiting_start = false;
    // Counts resets the host asked for with the right code. The rebooted() hook does not add to
    // it.
    int resets = 0;
    // Until this moment requests are recorded but not acted on, and bus traffic is dropped. It is
    // set by the host's reset request.
    Clock::time_point deaf_until{};
    bool silent = false;
    unsigned reply_delay_ms = 0;
    std::function<void(const Bytes&)> callback;
    j1939::Reassembler reassembler[2] = {j1939::Reassembler(choice::kJ1939MaxGroup),
                                         j1939::Reassembler(choice::kJ1939MaxGroup)};
    // J1939 transfers the reassembler reported as too large. A power-on does not set the count
    // back.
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
    // Ends replay loops, which run on their callers' threads; stop() sets it and start() clears
    // it.
    std::atomic<bool> stopping{false};
    // Holds a partly received frame between calls of received(), since a read may end in the
    // middle of a frame.
    wire::FrameDecoder decoder;
    struct Pending {
        Clock::time_point due;
        uint64_t number;
        Bytes payload;
    };
    // Kept in order of arrival, and due() looks at the front alone. If the delay is shortened
    // while requests wait, a later one with an earlier due time still waits for those before it.
    std::deque<Pending> pending;  // requests waiting for the reply delay

    // --- engine thread ---------------------------------------------------------
    std::thread engine_thread;
    // Guards the engine loop's sleep and is separate from m, because the loop takes m through
    // bus() while it sends.
    std::mutex engine_m;
    std::condition_variable engine_cv;
    std::atomic<bool> engine_stop{false};

    explicit Impl(const std::string& link_path) : line(*this, line_settings(link_path)) {
        for (auto& c : channels)
            c = power_on_channel();
        // power_on_channel() gave both channels the mode of channel 0.
        channels[1].mode_byte = choice::kPowerOnModes[1];
    }

    // --- the line's hooks (on its thread) --------------------------------------

    void plugged() override { decoder.reset(); }
    // Half a frame from before the plug was pulled must not be joined to the first bytes that
    // follow it.
    void unplugged() override { decoder.reset(); }
    // Unlike the host's reset request, this sets no deaf time. Instead awaiting_start blocks
    // replies and bus traffic until the start message, however long that takes. The decoder and
    // the pending requests are cleared without the lock because they belong to the line thread.
    void rebooted() override {
        decoder.reset();
        pending.clear();
        std::lock_guard<std::mutex> g(m);
        power_on_locked();
        awaiting_start = true;
    }

    void received(const uint8_t* p, size_t n, Clock::time_point now) override {
        for (size_t i = 0; i < n; ++i) {
            // A positive result is the payload length of a completed frame. Zero and negative
            // results are skipped, so handle() and dispatch() can read the type byte without
            // checking for an empty payload.
            int len = decoder.feed(p[i]);
            if (len <= 0)
                continue;
            // Copied out of the decoder, which is fed again with the next byte, while this payload
            // may wait in the queue.
            Bytes payload(decoder.payload(), decoder.payload() + len);
            unsigned delay;
            {
                std::lock_guard<std::mutex> g(m);
                delay = reply_delay_ms;
            }
            // Numbered before it is acted on; handle() reports the same number back once the
            // controller has finished with it.
            uint64_t number = host.add(payload, now);
            // A request is handled at once only when none is waiting. Without the second test,
            // setting the delay back to 0 would let new requests overtake those already queued.
            if (delay == 0 && pending.empty())
                handle(payload, number);
            else
                pending.push_back(Pending{now + std::chrono::milliseconds(delay), number, std::move(payload)});
        }
    }

    // Handles the waiting requests whose time has come, then returns when the next one is due.
    // time_point::max() means that nothing is waiting.
    Clock::time_point due(Clock::time_point now) override {
        while (!pending.empty() && pending.front().due <= now) {
            Pending p = std::move(pending.front());
            pending.pop_front();
            handle(p.payload, p.number);
        }
        return pending.empty() ? Clock::time_point::max() : pending.front().due;
    }

    // --- output ------------------------------------------------------------------

    // Encodes and queues frames; `raw_bytes` queues bytes as they are.
    void enqueue(const Bytes* payloads, size_t count, bool raw_bytes) {
        // Raw bytes skip the encoding and also the start-message checks below, so they are queued
        // even while the controller is otherwise mute.
        if (raw_bytes) {
            for (size_t i = 0; i < count; ++i)
                line.send_raw(payloads[i]);
            return;
        }
        Bytes encoded;
        // Two frames that encode to 10 and 12 bytes give the ends 10 and 22, which tell the line
        // where one frame stops and the next begins.
        std::vector<size_t> ends;  // end of each frame in `encoded`
        bool listening, mute;
        {
            // Both flags are read once for the whole batch and the lock is released, so encoding
            // and queueing do not hold up the other threads that need m.
            std::lock_guard<std::mutex> g(m);
            listening = started;
            mute = awaiting_start;
        }
        // After a reboot replies are dropped here as well, not only bus traffic.
        if (mute)
            return;
        for (size_t i = 0; i < count; ++i) {
            const Bytes& p = payloads[i];
            // An empty payload has no type byte to classify, and one above the maximum cannot be
            // framed. Either is left out without failing the rest of the batch.
            if (p.empty() || p.size() > size_t(wire::kMaxPayload))
                continue;
            // Bus traffic goes to a host that has sent its start message;
            // until then nobody listens and it is lost, as on a real line.
            if (!listening && wire::classify(p[0]) == wire::MessageClass::bus)
                continue;
            size_t at = encoded.size();
            // Makes room for the longest possible encoding first, because escaping makes the
            // length depend on the content, then cuts the buffer back to the length really used.
            encoded.resize(at + wire::max_frame_size(int(p.size())));
            int n = wire::encode_frame(&encoded[at], p.data(), int(p.size()));
            encoded.resize(at + size_t(n));
            ends.push_back(encoded.size());
        }
        if (!encoded.empty())
            line.send_units(encoded, ends);
    }

    // Goes through the same checks as bus traffic, so a message type not classed as bus can be
    // sent before the start message but not while a start is awaited after a reboot.
    void reply(Bytes payload) { enqueue(&payload, 1, false); }
    void status(uint8_t verdict) { reply({choice::kStatusReply, verdict}); }

    // --- requests -----------------------------------------------------------------------

    using Handler = void (Impl::*)(const uint8_t* p, size_t n);
    struct Request {
        uint8_t type;
        // Handlers index into the payload without checks of their own, so the minimum must cover
        // the highest byte the handler reads.
        uint8_t min, max;   // payload length, type byte included
        // When false, a request with a wrong length or channel is dropped without a status.
        bool answers;       // a status or data reply is expected
        bool channel;       // byte 1 is a CAN channel (0 or 1)
        Handler handler;
    };
    static const Request* find_request(uint8_t type);

    // The order matters: session state is noted first, then the request is carried out, then it is
    // marked as handled, and the callback runs last. Whoever waits for the frame or gets the
    // callback therefore sees the controller's state after the request.
    void handle(const Bytes& payload, uint64_t number) {
        const uint8_t* p = payload.data();
        size_t n = payload.size();
        bool act;
        {
            std::lock_guard<std::mutex> g(m);
            // The line-rate switch and the start message are noted even from a
            // silent controller: they only describe what the host did.
            if (n == 3 && p[0] == 0x53 && p[1] == 0x08 && p[2] == 0x00) {
                // A host is (re)connecting: what was sent to an earlier one
                // and never read is gone, and bus traffic waits for the
                // start message.
                line_rate = choice::kFastLineRate;
                // From here enqueue() drops bus messages again until the new host has sent its own
                // start message.
                started = false;
                line.new_connection(Bytes(std::begin(choice::kConnectionResync), std::end(choice::kConnectionResync)));
            }
            if (n == 2 && p[0] == 0xF0 && p[1] == 0x00) {
                started = true;
                awaiting_start = false;
                host_cv.notify_all();
            }
            // Worked out after the start message has been noted, so the very message that ends the
            // wait after a reboot is itself acted on.
            act = !silent && !awaiting_start && Clock::now() >= deaf_until;
        }
        // Runs without m, because the handlers lock it themselves.
        if (act)
            dispatch(p, n);
        std::function<void(const Bytes&)> cb;
        {
            // The callback is copied under the lock and called without it, so it may call
            // controller methods that take m and may even replace itself.
            std::lock_guard<std::mutex> g(m);
            cb = callback;
        }
        // Also done for requests that were not acted on, so a test can wait for a frame sent to a
        // silent or deaf controller.
        host.handled(number);
        if (cb)
            cb(payload);
    }

    void dispatch(const uint8_t* p, size_t n) {
        const Request* r = find_request(p[0]);
        if (!r)
            return;  // unknown: no answer (see controller_choices.h)
        // The length is checked before the channel: the rows with a channel have a minimum of at
        // least 2, so p[1] exists by the time it is read. A message that is wrong in both ways
        // gets the bad-length verdict.
        if (n < r->min || n > r->max) {
            if (r->answers)
                status(choice::kVerdictBadLength);
            return;
        }
        if (r->channel && p[1] > 1) {
            if (r->answers)
                status(choice::kVerdictBadChannel);
            return;
        }
        (this->*(r->handler))(p, n);
    }

    // Expects m to be held. Filters, lists, channel settings and half-received J1939 groups are
    // lost, while the firmware version, boot modes, reply delay and silent switch set by the test
    // stay.
    void power_on_locked() {
        modes = boot_modes;
        for (auto& c : channels)
            c = power_on_channel();
        // The fresh channels carry the built-in mode, which may differ from the boot modes the
        // test has set.
        sync_modes_locked();
        j1708_list.clear();
        j1587_list.clear();
        for (auto& r : reassembler)
            r.clear();
        line_rate = choice::kPowerOnLineRate;
        started = false;
    }

    // Copies the two CAN modes into the channels, where forward_locked() reads them. The third
    // mode byte belongs to no CAN channel and stays in modes.
    void sync_modes_locked() {
        channels[0].mode_byte = modes[0];
        channels[1].mode_byte = modes[1];
    }

    // Session messages.
    void on_rate(const uint8_t*, size_t) {}
    // Nothing is left to do here: handle() has already noted the start message, since that must
    // happen for a silent controller too.
    void on_start(const uint8_t*, size_t) {}
    void on_mode_query(const uint8_t*, size_t) {
        Bytes r;
        {
            std::lock_guard<std::mutex> g(m);
            r = {choice::kModeReply, modes[0], modes[1], modes[2]};
        }
        reply(r);
    }
    // Leaves boot_modes alone, so a reset undoes it. The new modes apply from the next bus frame,
    // and no status is sent; the host can read them back with the mode query.
    void on_mode_write(const uint8_t* p, size_t) {
        std::lock_guard<std::mutex> g(m);
        modes = {p[1], p[2], p[3]};
        sync_modes_locked();
    }
    void on_version(const uint8_t*, size_t) {
        Bytes r;
        {
            std::lock_guard<std::mutex> g(m);
            r = {choice::kVersionReply, fw_major, fw_minor};
        }
        reply(r);
    }
    void on_reset(const uint8_t* p, size_t) {
        // A wrong code is ignored without an answer, in line with the table row, which promises
        // none.
        if (std::memcmp(p + 1, choice::kResetCode, 3) != 0)
            return;
        {
            std::lock_guard<std::mutex> g(m);
            ++resets;
            // Set under the same lock as the power-on state, so no other thread sees the fresh
            // filters while the controller still seems to listen.
            deaf_until = Clock::now() + std::chrono::milliseconds(choice::kResetDeafMs);
            power_on_locked();
        }
        // Whatever the controller still meant to send is lost with its reboot.
        line.drop_output();
    }

    // CAN.
    void on_can_data(const uint8_t* p, size_t n) {
        // Byte 1 is the channel, bytes 2 to 5 the id and the rest data. The top bit of the id
        // marks a 29-bit frame: 98 DB 33 F1 is extended id 0x18DB33F1. The table allows 6 to 14
        // bytes, so the data is 0 to 8 bytes long.
        CanFrame f;
        f.channel = p[1];
        uint32_t id = be32(p + 2);
        f.extended = (id >> 31) != 0;
        f.id = id & 0x7FFFFFFF;
        f.data.assign(p + 6, p + n);
        host_on_bus(f);
    }
    // The id starts at byte 3, one later than in a data frame.
    void on_can_remote(const uint8_t* p, size_t) {
        CanFrame f;
        f.channel = p[1];
        f.remote = true;
        uint32_t id = be32(p + 3);
        f.extended = (id >> 31) != 0;
        f.id = id & 0x7FFFFFFF;
        host_on_bus(f);
    }
    // The speed is stored to be read back; forwarding does not look at it, so bus frames get
    // through whatever the host sets.
    void on_set_speed(const uint8_t* p, size_t) {
        std::lock_guard<std::mutex> g(m);
        ChannelState& c = channels[p[1]];
        c.speed_code = p[2];
        c.timing_block = false;
        c.bus_mode = p[3];
    }
    void on_set_timing(const uint8_t* p, size_t) {
        std::lock_guard<std::mutex> g(m);
        ChannelState& c = channels[p[1]];
        // A custom timing and a speed code exclude each other. The speed query then returns a
        // fixed code that stands for a timing block, until on_set_speed() clears the flag.
        c.timing_block = true;
        std::copy(p + 2, p + 7, c.block.begin());
        c.speed_code = choice::kTimingBlockSpeedCode;
        c.bus_mode = p[7];
    }
    void on_get_speed(const uint8_t* p, size_t) {
        Bytes r;
        {
            std::lock_guard<std::mutex> g(m);
            const ChannelState& c = channels[p[1]];
            r = {choice::kSpeedReply, p[1], c.speed_code, c.bus_mode};
        }
        reply(r);
    }
    void on_bus_error(const uint8_t* p, size_t) {
        Bytes r{choice::kBusErrorReply, p[1]};
        {
            std::lock_guard<std::mutex> g(m);
            const auto& s = channels[p[1]].error_status;
            r.insert(r.end(), s.begin(), s.end());
        }
        reply(r);
    }
    // Four 16-bit words at bytes 5, 7, 9 and 11 fill the 13-byte message. Byte 4 is not read.
    void on_set_mask11(const uint8_t* p, size_t) {
        ChannelState::Slot s;
        s.used = true;
        s.mode = p[3];
        for (int i = 0; i < 4; ++i)
            s.filter[i] = be16(p + 5 + 2 * i);
        store_slot(p[1], p[2], s);
    }
    // Two 32-bit words at bytes 4 and 8 fill the 12-byte message; the other two filter words are
    // not used for a 29-bit slot.
    void on_set_mask29(const uint8_t* p, size_t) {
        ChannelState::Slot s;
        s.used = true;
        s.mode = p[3];
        s.extended = true;
        s.filter[0] = be32(p + 4);
        s.filter[1] = be32(p + 8);
        store_slot(p[1], p[2], s);
    }
    void store_slot(uint8_t ch, uint8_t index, const ChannelState::Slot& s) {
        // Slots are numbered 0 to 13. The index comes straight from the host and must be checked
        // before it is used on the array.
        if (index > 13)
            return status(choice::kVerdictBadIndex);
        {
            std::lock_guard<std::mutex> g(m);
            channels[ch].slots[index] = s;
        }
        status(choice::kVerdictOk);
    }
    // An index above 13 leaves the local slot unused, so a bad index and an empty slot get the
    // same verdict.
    void on_get_mask(const uint8_t* p, size_t) {
        ChannelState::Slot s;
        if (p[2] <= 13) {
            std::lock_guard<std::mutex> g(m);
            s = channels[p[1]].slots[p[2]];
        }
        if (!s.used)
            return status(choice::kVerdictBadIndex);
        // Any mode other than 0 is reported as 1. Both formats give a 13-byte reply: five bytes of
        // header, then two 32-bit or four 16-bit words.
        Bytes r{choice::kMaskReply, p[1], p[2], uint8_t(s.extended ? 1 : 0), uint8_t(s.mode ? 1 : 0)};
        if (s.extended) {
            put32(r, s.filter[0]);
            put32(r, s.filter[1]);
        } else {
            for (uint32_t w : s.filter)
                r.insert(r.end(), {uint8_t(w >> 8), uint8_t(w)});
        }
        reply(r);
    }
    // Clearing a slot that is already unused still gets OK, unlike removing a missing entry from
    // one of the lists.
    void on_remove_mask(const uint8_t* p, size_t) {
        if (p[2] > 13)
            return status(choice::kVerdictBadIndex);
        {
            std::lock_guard<std::mutex> g(m);
            channels[p[1]].slots[p[2]] = ChannelState::Slot();
        }
        status(choice::kVerdictOk);
    }
    void on_reset_masks(const uint8_t* p, size_t) {
        {
            std::lock_guard<std::mutex> g(m);
            channels[p[1]].slots = {};
        }
        status(choice::kVerdictOk);
    }

    // J1939.
    void on_j1939_write(const uint8_t* p, size_t n) {
        // Sent before the group is passed on, so that the host gets the status ahead of an answer
        // from the engine.
        status(choice::kVerdictOk);
        uint32_t wire_pgn = be24(p + 2) & 0x3FFFF;
        j1939::Group g;
        // In a PDU1 group the low byte of the PGN is the place of the destination, which this
        // message carries separately in byte 5. It is cleared so that 0xEA17 compares equal to the
        // request PGN 0xEA00.
        g.pgn = j1939::is_pdu1(wire_pgn) ? (wire_pgn & 0x3FF00) : wire_pgn;
        g.destination = p[5];
        g.source = p[6];
        g.priority = p[7] & 7;
        g.data.assign(p + 8, p + n);
        host_group(p[1], g);
    }
    void on_pgn_add(const uint8_t* p, size_t) {
        uint32_t pgn = be24(p + 2);
        // A PGN has 18 bits. Removal has no such check, because a larger value cannot be in the
        // list and is simply reported as absent.
        if (pgn > 0x3FFFF)
            return status(choice::kVerdictBadValue);
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_add(channels[p[1]].pgns, pgn, choice::kJ1939ListCapacity);
        }
        status(v);
    }
    void on_pgn_remove(const uint8_t* p, size_t) {
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_remove(channels[p[1]].pgns, be24(p + 2));
        }
        status(v);
    }
    void on_pgn_clear(const uint8_t* p, size_t) {
        {
            std::lock_guard<std::mutex> g(m);
            channels[p[1]].pgns.clear();
        }
        status(choice::kVerdictOk);
    }
    void on_pgn_list(const uint8_t* p, size_t) {
        Bytes r{choice::kJ1939ListReply, p[1]};
        {
            std::lock_guard<std::mutex> g(m);
            const auto& list = channels[p[1]].pgns;
            // The count takes four bytes and each PGN three, so a list of three makes a reply of 2
            // + 4 + 9 = 15 bytes.
            put32(r, uint32_t(list.size()));
            for (uint32_t pgn : list)
                put24(r, pgn);
        }
        reply(r);
    }
    // The address is byte 3 and the 8-byte name fills bytes 5 to 12; bytes 2 and 4 are not read.
    void on_j1939_config(const uint8_t* p, size_t) {
        {
            std::lock_guard<std::mutex> g(m);
            ChannelState& c = channels[p[1]];
            c.address = p[3];
            std::copy(p + 5, p + 13, c.name.begin());
        }
        status(choice::kVerdictOk);
    }
    void on_j1939_get_config(const uint8_t* p, size_t) {
        Bytes r{choice::kJ1939ConfigReply, p[1]};
        {
            std::lock_guard<std::mutex> g(m);
            const ChannelState& c = channels[p[1]];
            r.push_back(c.address);
            r.insert(r.end(), c.name.begin(), c.name.end());
        }
        reply(r);
    }

    // OBD-II.
    void on_obd2_write(const uint8_t* p, size_t n) {
        uint8_t target = p[2], source = p[3], priority = p[4], format = p[5];
        // Format 0xDA is addressed to one node and 0xDB to a group of them. The priority must fit
        // the three bits it has in the id.
        if ((format != 0xDA && format != 0xDB) || priority > 7)
            return status(choice::kVerdictBadValue);
        status(choice::kVerdictOk);
        // On the bus as a single frame (the controller segments longer
        // messages; the responders here only take single frames).
        if (n - 6 > 7)
            return;
        CanFrame f;
        f.channel = p[1];
        f.extended = true;
        // Priority 6, format 0xDB, target 0x33 and source 0xF1 give the id 0x18DB33F1.
        f.id = (uint32_t(priority) << 26) | (uint32_t(format) << 16) | (uint32_t(target) << 8) | source;
        // The first byte of a single frame is its data length, and the frame is filled up to eight
        // bytes. A request 01 0C goes out as 02 01 0C 00 00 00 00 00.
        f.data.push_back(uint8_t(n - 6));
        f.data.insert(f.data.end(), p + 6, p + n);
        f.data.resize(8, 0x00);
        host_on_bus(f);
    }
    // The list holds source addresses: forward_locked() compares them with the sender of a bus
    // frame. An empty list lets every sender through.
    void on_obd2_add(const uint8_t* p, size_t) {
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_add(channels[p[1]].obd2_filters, p[2], choice::kObd2ListCapacity);
        }
        status(v);
    }
    void on_obd2_remove(const uint8_t* p, size_t) {
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_remove(channels[p[1]].obd2_filters, p[2]);
        }
        status(v);
    }
    void on_obd2_clear(const uint8_t* p, size_t) {
        {
            std::lock_guard<std::mutex> g(m);
            channels[p[1]].obd2_filters.clear();
        }
        status(choice::kVerdictOk);
    }
    void on_obd2_list(const uint8_t* p, size_t) {
        Bytes r{choice::kObd2ListReply, p[1]};
        {
            std::lock_guard<std::mutex> g(m);
            const auto& list = channels[p[1]].obd2_filters;
            put32(r, uint32_t(list.size()));
            r.insert(r.end(), list.begin(), list.end());
        }
        reply(r);
    }

    // J1708 and J1587.
    void on_j1708_write(const uint8_t* p, size_t) {
        // Only byte 4 is checked, and the message ends here with its verdict: no simulated node
        // receives it.
        status(p[4] >= 1 && p[4] <= 8 ? choice::kVerdictOk : choice::kVerdictBadValue);
    }
    void on_j1587_write(const uint8_t* p, size_t) {
        uint16_t pid = be16(p + 2);
        // Accepts 0 to 510 without 255, the same range valid_pid() sets for the filter list.
        // Nothing is passed on to a bus.
        bool ok = pid <= 510 && pid != 255 && p[4] >= 1 && p[4] <= 8;
        status(ok ? choice::kVerdictOk : choice::kVerdictBadValue);
    }
    void on_j1708_add(const uint8_t* p, size_t) {
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_add(j1708_list, p[1], choice::kJ1708ListCapacity);
        }
        status(v);
    }
    void on_j1708_remove(const uint8_t* p, size_t) {
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_remove(j1708_list, p[1]);
        }
        status(v);
    }
    void on_j1708_clear(const uint8_t* p, size_t) {
        // Clearing this list needs a three-byte code; unlike a wrong reset code, a wrong one here
        // is answered.
        if (std::memcmp(p + 1, choice::kJ1708ClearCode, 3) != 0)
            return status(choice::kVerdictBadCode);
        {
            std::lock_guard<std::mutex> g(m);
            j1708_list.clear();
        }
        status(choice::kVerdictOk);
    }
    void on_j1708_list(const uint8_t*, size_t) {
        Bytes r{choice::kJ1708ListReply};
        {
            std::lock_guard<std::mutex> g(m);
            put32(r, uint32_t(j1708_list.size()));
            r.insert(r.end(), j1708_list.begin(), j1708_list.end());
        }
        reply(r);
    }
    static bool valid_pid(uint16_t pid) { return pid <= 510 && pid != 255; }
    void on_j1587_add(const uint8_t* p, size_t) {
        uint16_t pid = be16(p + 1);
        if (!valid_pid(pid))
            return status(choice::kVerdictBadValue);
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_add(j1587_list, pid, choice::kJ1587ListCapacity);
        }
        status(v);
    }
    // The PID is not checked for range: one outside it can never have been added, so the verdict
    // is that it is absent.
    void on_j1587_remove(const uint8_t* p, size_t) {
        uint8_t v;
        {
            std::lock_guard<std::mutex> g(m);
            v = list_remove(j1587_list, be16(p + 1));
        }
        status(v);
    }
    void on_j1587_clear(const uint8_t*, size_t) {
        {
            std::lock_guard<std::mutex> g(m);
            j1587_list.clear();
        }
        status(choice::kVerdictOk);
    }
    void on_j1587_list(const uint8_t*, size_t) {
        Bytes r{choice::kJ1587ListReply};
        {
            std::lock_guard<std::mutex> g(m);
            put32(r, uint32_t(j1587_list.size()));
            // Each PID takes two bytes, high byte first, after a four-byte count.
            for (uint16_t pid : j1587_list)
                r.insert(r.end(), {uint8_t(pid >> 8), uint8_t(pid)});
        }
        reply(r);
    }

    // --- what the host puts on the bus ---------------------------------------------------

    // The other nodes see the host's frame: the OBD-II responder and, for a
    // J1939 request, the engine.
    void host_on_bus(const CanFrame& f) {
        bool responder;
        {
            std::lock_guard<std::mutex> g(m);
            responder = obd2_responder;
        }
        CanFrame answer;
        // The answer goes through bus() like any other frame, so the host gets it only if the
        // channel's mode and filters let it pass.
        if (responder && obd2_answer(f, current_values(), &answer))
            bus(answer);
        // A host can also send a J1939 request as a plain CAN frame. Remote frames are left out
        // because they carry no data to name the requested PGN.
        if (f.extended && !f.remote) {
            j1939::Group g = j1939::decode_id(f.id);
            g.data = f.data;
            host_group(f.channel, g);
        }
    }

    // Answers J1939 requests alone; other groups the host writes have no effect. A request names
    // its PGN in three data bytes, so a shorter one is ignored.
    void host_group(uint8_t channel, const j1939::Group& request) {
        if (request.pgn != j1939::kPgnRequest || request.data.size() < 3)
            return;
        bool on;
        {
            std::lock_guard<std::mutex> g(m);
            on = engine_on && engine_channel == channel;
        }
        if (!on || (request.destination != choice::kEngineAddress && request.destination != j1939::kGlobal))
            return;
        // The requested PGN comes low byte first, unlike the numbers in the host's own messages:
        // EB FE 00 asks for 0xFEEB.
        uint32_t pgn = request.data[0] | (request.data[1] << 8) | (uint32_t(request.data[2]) << 16);
        j1939::Group answer;
        if (!engine.answer(pgn, Clock::now(), &answer)) {
            // A request to everyone that the engine cannot answer is met with silence; a refusal
            // is sent only when the engine was asked directly.
            if (request.destination == j1939::kGlobal)
                return;
            // Negative acknowledgement, addressed to the requester.
            answer = j1939::Group{6, j1939::kPgnAck, request.source, choice::kEngineAddress,
                                  {0x01, 0xFF, 0xFF, 0xFF, request.source, uint8_t(pgn), uint8_t(pgn >> 8),
                                   uint8_t(pgn >> 16)}};
        }
        // A long answer becomes several frames, each filtered separately by bus(). On a channel in
        // J1939 mode the reassembler joins them again before the host sees them.
        for (const CanFrame& f : j1939::frames_for(channel, answer))
            bus(f);
    }

    // With the engine off, the OBD-II responder still answers, with idle values.
    EngineValues current_values() {
        bool on;
        {
            std::lock_guard<std::mutex> g(m);
            on = engine_on;
        }
        return on ? engine.values(Clock::now()) : idle_values();
    }

    // --- what the controller forwards from its bus -------------------------------------------

    void bus(const CanFrame& f) {
        Bytes payload;
        {
            std::lock_guard<std::mutex> g(m);
            // The channel check also protects the array indexing in forward_locked(). Frames that
            // come while the controller is deaf are lost, not kept for later.
            if (f.channel > 1 || Clock::now() < deaf_until)
                return;
            // Filtering stays under the lock because it reads the channel's lists and changes the
            // reassembler, while frames may come from several threads.
            if (!forward_locked(f, &payload))
                return;
        }
        enqueue(&payload, 1, false);
    }

    // Builds the host message for a bus frame by the channel's mode; false
    // when nothing is forwarded.
    bool forward_locked(const CanFrame& f, Bytes* out) {
        const ChannelState& c = channels[f.channel];
        // The upper bits of the mode byte choose the protocol and bit 0 plays no part here: 0 and
        // 1 mean CAN, 2 and 3 J1939, 4 and 5 OBD-II. With a higher value nothing is forwarded.
        switch (c.mode_byte >> 1) {
        case 0:  // CAN
            if (!slots_pass(c, f))
                return false;
            if (f.remote) {
                *out = {0x5E, f.channel, 0x01};
            } else {
                *out = {0x15, f.channel};
            }
            // The top bit marks a 29-bit id, as in the frames the host writes: extended id
            // 0x18FEF100 goes out as 98 FE F1 00.
            put32(*out, (f.id & 0x1FFFFFFF) | (f.extended ? 0x80000000u : 0));
            if (!f.remote)
                out->insert(out->end(), f.data.begin(), f.data.begin() + long(std::min<size_t>(8, f.data.size())));
            return true;
        case 1: {  // J1939
            j1939::Group g;
            // The frame is fed to the reassembler before the PGN list is looked at, because the
            // PGN of a transfer in several frames is known only from the finished group.
            switch (reassembler[f.channel].feed(f, &g)) {
            case j1939::Reassembler::Result::oversize:
                ++oversize;
                return false;
            case j1939::Reassembler::Result::none:
                return false;
            case j1939::Reassembler::Result::group:
                break;
            }
            if (!pgn_passes(c, g))
                return false;
            *out = j1939_message(f.channel, g);
            return true;
        }
        case 2: {  // OBD-II
            uint32_t format = (f.id >> 16) & 0xFF;
            if (!f.extended || f.remote || (format != 0xDA && format != 0xDB) || f.data.empty())
                return false;
            uint8_t pci = f.data[0];
            // Accepts single frames only, whose first byte is the data length, 1 to 7. The pieces
            // of longer messages start with 0x10 or more and are dropped, as is a frame shorter
            // than its length claims.
            if (pci < 1 || pci > 7 || f.data.size() < size_t(pci) + 1)
                return false;
            // The sender is the lowest byte of the id and the target the one above: 0x18DAF110
            // comes from 0x10 and goes to 0xF1.
            uint8_t source = uint8_t(f.id), target = uint8_t(f.id >> 8);
            if (!c.obd2_filters.empty() && !contains(c.obd2_filters, source))
                return false;
            *out = {0x2B, f.channel, target, source, uint8_t((f.id >> 26) & 7), uint8_t(format)};
            // Only the counted bytes are forwarded, without length byte or padding: 03 41 0D 32 00
            // gives 41 0D 32.
            out->insert(out->end(), f.data.begin() + 1, f.data.begin() + 1 + pci);
            return true;
        }
        default:
            return false;
        }
    }

    // An empty list passes everything. For PDU1 groups an entry may also include the destination:
    // 0xEA00 in the list matches requests to any node, 0xEAFF only those sent to address 0xFF.
    static bool pgn_passes(const ChannelState& c, const j1939::Group& g) {
        if (c.pgns.empty() || contains(c.pgns, g.pgn))
            return true;
        return j1939::is_pdu1(g.pgn) && contains(c.pgns, g.pgn | g.destination);
    }

    static Bytes j1939_message(uint8_t channel, const j1939::Group& g) {
        Bytes p{0x06, channel};
        put24(p, g.pgn);
        p.insert(p.end(), {g.destination, g.source, g.priority});
        p.insert(p.end(), g.data.begin(), g.data.end());
        return p;
    }

    // --- engine thread ----------------------------------------------------------------------

    void engine_loop(uint8_t channel) {
        // Must come before the first send: the line gets this loop's stop flag, which
        // stop_engine() sets before it calls wake_senders().
        simline::Line::set_cancel(&engine_stop);
        unsigned tick = 0;
        auto next = Clock::now();
        std::unique_lock<std::mutex> g(engine_m);
        while (!engine_stop) {
            // The lock is released while sending, so that stop_engine() can take it to set the
            // flag even when a send takes long.
            g.unlock();
            for (const j1939::Group& grp : engine.due(tick, Clock::now()))
                for (const CanFrame& f : j1939::frames_for(channel, grp))
                    bus(f);
            ++tick;
            // The next time is counted from the previous one and not from now, so the work of a
            // tick does not add up to a drift. After a late tick the loop catches up without
            // waiting.
            next += std::chrono::milliseconds(choice::kEngineTickMs);
            g.lock();
            // The condition is checked before sleeping, so a stop set while the lock was released
            // is not missed.
            engine_cv.wait_until(g, next, [&] { return engine_stop.load(); });
        }
    }

    void stop_engine() {
        {
            std::lock_guard<std::mutex> g(engine_m);
            // Set under the lock, so the change cannot fall between the loop's check of the flag
            // and its sleep, where the notification would be lost.
            engine_stop = true;
        }
        engine_cv.notify_all();
        line.wake_senders();
        // The join must happen without m, because the loop may need m in bus() to finish its tick.
        // With no engine running there is nothing to join, so stopping twice does no harm.
        if (engine_thread.joinable())
            engine_thread.join();
        std::lock_guard<std::mutex> g(m);
        engine_on = false;
    }
};

const Controller::Impl::Request* Controller::Impl::find_request(uint8_t type) {
    // type, min and max length (type byte included), answers, channel at byte 1
    static const Request table[] = {
        {0x53, 3, 3, false, false, &Impl::on_rate},
        {0xF0, 2, 2, false, false, &Impl::on_start},
        {0xF9, 1, 1, true, false, &Impl::on_mode_query},
        {0xF2, 4, 4, false, false, &Impl::on_mode_write},
        {0xF1, 1, 1, true, false, &Impl::on_version},
        {0x11, 4, 4, false, false, &Impl::on_reset},
        {0x14, 6, 14, false, true, &Impl::on_can_data},
        {0x5F, 7, 7, false, true, &Impl::on_can_remote},
        {0x50, 4, 4, false, true, &Impl::on_set_speed},
        {0x54, 8, 8, false, true, &Impl::on_set_timing},
        {0x56, 2, 2, true, true, &Impl::on_get_speed},
        {0x5B, 2, 2, true, true, &Impl::on_bus_error},
        {0xA5, 13, 13, true, true, &Impl::on_set_mask11},
        {0xA6, 12, 12, true, true, &Impl::on_set_mask29},
        {0xFC, 3, 3, true, true, &Impl::on_get_mask},
        {0xA7, 3, 3, true, true, &Impl::on_remove_mask},
        {0xA4, 2, 2, true, true, &Impl::on_reset_masks},
        {0x05, 9, 72, true, true, &Impl::on_j1939_write},
        {0x01, 5, 5, true, true, &Impl::on_pgn_add},
        {0x02, 5, 5, true, true, &Impl::on_pgn_remove},
        {0xE9, 2, 2, true, true, &Impl::on_pgn_clear},
        {0xE3, 2, 2, true, true, &Impl::on_pgn_list},
        {0xB5, 13, 13, true, true, &Impl::on_j1939_config},
        {0xB6, 2, 2, true, true, &Impl::on_j1939_get_config},
        {0x2A, 7, 70, true, true, &Impl::on_obd2_write},
        {0x28, 3, 3, true, true, &Impl::on_obd2_add},
        {0x29, 3, 3, true, true, &Impl::on_obd2_remove},
        {0xEA, 2, 2, true, true, &Impl::on_obd2_clear},
        {0xE5, 2, 2, true, true, &Impl::on_obd2_list},
        {0x08, 5, 24, true, false, &Impl::on_j1708_write},
        {0x10, 6, 25, true, false, &Impl::on_j1587_write},
        {0xAC, 2, 2, true, false, &Impl::on_j1708_add},
        {0xAD, 2, 2, true, false, &Impl::on_j1708_remove},
        {0xA3, 4, 4, true, false, &Impl::on_j1708_clear},
        {0xFE, 1, 1, true, false, &Impl::on_j1708_list},
        {0x03, 3, 3, true, false, &Impl::on_j1587_add},
        {0x04, 3, 3, true, false, &Impl::on_j1587_remove},
        {0xEB, 1, 1, true, false, &Impl::on_j1587_clear},
        {0xE7, 1, 1, true, false, &Impl::on_j1587_list},
    };
    // The types in the table are distinct, so the order of the rows does not affect the result. A
    // null result means an unknown type.
    for (const Request& r : table)
        if (r.type == type)
            return &r;
    return nullptr;
}

// --- Controller ----------------------------------------------------------------

Controller::Controller() : Controller(std::string()) {}

Controller::Controller(const std::string& link_path) : impl(new Impl(link_path)) {
    impl->line.open();  // a failure is retried (and reported) by start()
}

// The engine thread must be joined before its std::thread member is destroyed, or the program
// would be terminated.
Controller::~Controller() { stop(); }

int Controller::start() {
    // Starting a running controller reports success and changes nothing.
    if (impl->line.running())
        return 0;
    // Cleared so that a replay can run again after an earlier stop(). The engine is not restarted
    // here; that takes another start_engine().
    impl->stopping = false;
    return impl->line.start();
}

void Controller::stop() {
    // Set first so that a replay loop on another thread ends. The engine stops next, while the
    // line it sends on is still there, and the pending requests, which belong to the line thread,
    // are cleared only after the line has stopped.
    impl->stopping = true;
    impl->stop_engine();
    impl->line.stop();
    impl->pending.clear();
}

std::string Controller::path() const { return impl->line.path(); }

std::string Controller::error() const { return impl->line.error(); }

void Controller::set_firmware_version(uint8_t major, uint8_t minor) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->fw_major = major;
    impl->fw_minor = minor;
}

void Controller::set_mode_bytes(uint8_t can0, uint8_t can1, uint8_t j1708) {
    std::lock_guard<std::mutex> g(impl->m);
    // The boot modes change too, so the choice made here outlives a reset or reboot.
    impl->boot_modes = impl->modes = {can0, can1, j1708};
    impl->sync_modes_locked();
}

std::array<uint8_t, 3> Controller::mode_bytes() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->modes;
}

// Silence applies to requests: they are recorded but not acted on. Bus traffic is still forwarded.
void Controller::set_silent(bool silent) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->silent = silent;
}

// Applies to requests that arrive from now on; those already waiting keep their due time.
void Controller::set_reply_delay_ms(unsigned ms) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->reply_delay_ms = ms;
}

void Controller::set_error_status(uint8_t channel, std::array<uint8_t, 4> status) {
    std::lock_guard<std::mutex> g(impl->m);
    // Other channel numbers are ignored. A power-on replaces the whole channel, so the status has
    // to be set again after it.
    if (channel <= 1)
        impl->channels[channel].error_status = status;
}

ChannelState Controller::channel_state(uint8_t channel) const {
    std::lock_guard<std::mutex> g(impl->m);
    return channel <= 1 ? impl->channels[channel] : ChannelState();
}

std::vector<uint8_t> Controller::j1708_filters() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->j1708_list;
}

std::vector<uint16_t> Controller::j1587_filters() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->j1587_list;
}

void Controller::set_line_faults(const LineFaults& faults) { impl->line.set_faults(faults); }

unsigned Controller::line_rate() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->line_rate;
}

bool Controller::started() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->started;
}

// Returns at once if the start message has already come. A negative timeout waits without limit,
// and 0 only checks. The loop tests the flag again after each wake-up, because a condition
// variable may wake without a notification.
bool Controller::wait_started(int timeout_ms) {
    std::unique_lock<std::mutex> g(impl->m);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    while (!impl->started) {
        if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        if (timeout_ms < 0)
            impl->host_cv.wait_for(g, std::chrono::milliseconds(200));
        else
            impl->host_cv.wait_until(g, deadline);
    }
    return true;
}

int Controller::reset_count() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->resets;
}

std::vector<HostFrame> Controller::host_frames() const {
    std::vector<HostFrame> list;
    for (auto& e : impl->host.all())
        list.push_back(HostFrame{std::move(e.data), e.when});
    return list;
}

void Controller::clear_host_frames() {
    impl->host.clear();
    impl->line.clear_host_bytes();
}

// An empty payload never matches, as it has no type byte.
bool Controller::wait_host_frame(uint8_t type, Bytes* out, int timeout_ms) {
    return impl->host.wait_next(
        std::string(1, char(type)), [type](const Bytes& p) { return !p.empty() && p[0] == type; }, out, timeout_ms);
}

Bytes Controller::host_bytes() const { return impl->line.host_bytes(); }

// Rebuilt at each call from the recorded frames, with the same layouts as on_can_data() and
// on_can_remote(). It shows what the host wrote, even if the controller was silent or deaf or
// refused the message.
std::vector<CanFrame> Controller::written_can_frames() const {
    std::vector<CanFrame> list;
    for (const HostFrame& h : host_frames()) {
        const Bytes& p = h.payload;
        // The minimum lengths keep the four id bytes inside the payload: they end at byte 5 in a
        // data frame and byte 6 in a remote one.
        bool data = p.size() >= 6 && p[0] == 0x14;
        bool remote = p.size() >= 7 && p[0] == 0x5F;
        if (!data && !remote)
            continue;
        CanFrame f;
        f.channel = p[1];
        f.remote = remote;
        uint32_t id = be32(&p[remote ? 3 : 2]);
        f.extended = (id >> 31) != 0;
        f.id = id & 0x7FFFFFFF;
        if (data)
            f.data.assign(p.begin() + 6, p.end());
        list.push_back(std::move(f));
    }
    return list;
}

// The callback runs on the thread that handles the request, after the controller has acted on it,
// so a slow one holds up the next requests. An empty function turns it off.
void Controller::on_host_frame(std::function<void(const Bytes&)> callback) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->callback = std::move(callback);
}

void Controller::send_payload(const Bytes& payload) { impl->enqueue(&payload, 1, false); }

// The whole batch is encoded first and handed to the line in one call. The started state is read
// once, so it applies to all its frames alike.
void Controller::send_payloads(const std::vector<Bytes>& payloads) {
    impl->enqueue(payloads.data(), payloads.size(), false);
}

void Controller::send_raw(const Bytes& bytes) { impl->enqueue(&bytes, 1, true); }

void Controller::bus_frame(const CanFrame& frame) { impl->bus(frame); }

unsigned Controller::oversize_j1939() const {
    std::lock_guard<std::mutex> g(impl->m);
    return impl->oversize;
}

// The record-level injections below are traffic the controller forwards:
// they pass its lists (not its channel modes) and nothing passes while it
// reboots.
void Controller::send_j1939(uint8_t channel, uint32_t pgn, uint8_t destination, uint8_t source,
                            uint8_t priority, const Bytes& data) {
    j1939::Group g{priority, pgn, destination, source, data};
    {
        std::lock_guard<std::mutex> lock(impl->m);
        // A channel above 1 has no list here, so its message passes unfiltered. The lock ends
        // before the sending, as enqueue() takes m again.
        if (Clock::now() < impl->deaf_until || (channel <= 1 && !Impl::pgn_passes(impl->channels[channel], g)))
            return;
    }
    send_payload(Impl::j1939_message(channel, g));
}

void Controller::send_obd2(uint8_t channel, uint8_t format, uint8_t target, uint8_t source, uint8_t priority,
                           const Bytes& data) {
    {
        std::lock_guard<std::mutex> g(impl->m);
        if (Clock::now() < impl->deaf_until)
            return;
        if (channel <= 1) {
            const auto& list = impl->channels[channel].obd2_filters;
            // The list is matched against the source address, as for frames that come from the
            // bus.
            if (!list.empty() && !contains(list, source))
                return;
        }
    }
    Bytes p{0x2B, channel, target, source, priority, format};
    p.insert(p.end(), data.begin(), data.end());
    send_payload(p);
}

void Controller::send_j1708(uint8_t port, const Bytes& mid_and_data) {
    {
        std::lock_guard<std::mutex> g(impl->m);
        const auto& list = impl->j1708_list;
        // The filter looks at the first byte of the message. An empty message has none, so it
        // passes only while the list is empty.
        if (Clock::now() < impl->deaf_until ||
            (!list.empty() && (mid_and_data.empty() || !contains(list, mid_and_data[0]))))
            return;
    }
    Bytes p{0x16, port};
    p.insert(p.end(), mid_and_data.begin(), mid_and_data.end());
    send_payload(p);
}

void Controller::send_j1587(uint8_t port, uint16_t pid, const Bytes& data) {
    {
        std::lock_guard<std::mutex> g(impl->m);
        const auto& list = impl->j1587_list;
        // An empty list passes every PID, even one the host could not have put in the list.
        if (Clock::now() < impl->deaf_until || (!list.empty() && !contains(list, pid)))
            return;
    }
    Bytes p{0x09, port, uint8_t(pid >> 8), uint8_t(pid)};
    p.insert(p.end(), data.begin(), data.end());
    send_payload(p);
}

long Controller::replay_candump(const std::string& file, bool realtime) {
    return replay_candump_at(file, realtime ? 1.0 : 0.0);
}

// Runs on the caller's thread and returns only at the end of the file or after stop(). The result
// is -1 if the file cannot be opened, otherwise the number of frames put on the bus, including
// those the filters then dropped.
long Controller::replay_candump_at(const std::string& file, double speed) {
    std::ifstream in(file);
    if (!in)
        return -1;
    std::map<std::string, uint8_t> channel_of;
    std::string line;
    long delivered = 0;
    simline::Pacer pacer(speed);
    while (std::getline(in, line) && !impl->stopping) {
        candump::Entry e;
        if (!candump::parse_line(line, &e))
            continue;
        auto it = channel_of.find(e.ifname);
        if (it == channel_of.end()) {
            // The first interface named in the log becomes channel 0 and the second channel 1;
            // lines of further interfaces are skipped. Their order of appearance decides, not
            // their names.
            if (channel_of.size() >= 2)
                continue;
            it = channel_of.emplace(e.ifname, uint8_t(channel_of.size())).first;
        }
        // Recorded lines of two interfaces are not always in time order;
        // a line stamped earlier than the last one goes out at once.
        if (!pacer.wait_for(double(e.time.sec) + e.time.usec / 1e6, impl->stopping))
            break;
        CanFrame f;
        f.channel = it->second;
        f.id = e.frame.id;
        f.extended = e.frame.extended;
        f.remote = e.frame.remote;
        if (!f.remote)
            f.data.assign(e.frame.data, e.frame.data + e.frame.length);
        impl->bus(f);
        ++delivered;
    }
    return delivered;
}

void Controller::start_engine(uint8_t channel) {
    // An engine that is already running is joined first: assigning to a std::thread that is still
    // joinable would end the program. It also means the old loop has seen the stop flag before it
    // is cleared below.
    impl->stop_engine();
    {
        std::lock_guard<std::mutex> g(impl->m);
        impl->engine_on = true;
        impl->engine_channel = channel;
    }
    {
        std::lock_guard<std::mutex> g(impl->engine_m);
        impl->engine_stop = false;
    }
    // Started last, once the channel is set and the stop flag cleared; otherwise the loop could
    // end at once on the old flag. Its tick count begins again at 0.
    impl->engine_thread = std::thread([this, channel] { impl->engine_loop(channel); });
}

void Controller::stop_engine() { impl->stop_engine(); }

// Affects OBD-II answers alone; the engine still answers J1939 requests when this is off.
void Controller::set_obd2_responder(bool on) {
    std::lock_guard<std::mutex> g(impl->m);
    impl->obd2_responder = on;
}

void Controller::unplug() { impl->line.unplug(); }

int Controller::replug() { return impl->line.replug(); }

void Controller::reboot() { impl->line.reboot(); }

}  // namespace telksim
