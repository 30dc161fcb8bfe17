// SPDX-License-Identifier: MIT
// CAN requests of the simulated controller (frames, bit rates, error status,
// filter slots) and the CAN traffic it forwards.
#include "controller_impl.h"

namespace telksim {

namespace {

// Does a used filter slot let this frame through (see controller_choices.h)?
bool slot_matches(const ChannelState::Slot& s, const CanFrame& f) {
    // A slot serves one identifier length only; an 11-bit slot never passes a 29-bit frame, even
    // with an equal number.
    if (s.extended != f.extended)
        return false;
    if (f.extended) {
        // Mode 0 is identifier and mask: only bits set in filter[1] must agree. With filter
        // 0x18FEF100 and mask 0x00FFFF00, identifier 0x0CFEF121 passes, because the differing bits
        // 0x14000021 all lie outside the mask. Any other mode compares with two exact identifiers.
        if (s.mode == 0)
            return ((f.id ^ s.filter[0]) & s.filter[1] & 0x1FFFFFFF) == 0;
        return f.id == (s.filter[0] & 0x1FFFFFFF) || f.id == (s.filter[1] & 0x1FFFFFFF);
    }
    if (s.mode == 0) {
        // Words 0 and 1 form one identifier and mask pair, words 2 and 3 another; either may pass
        // the frame. Identifier 0x120 with mask 0x7F0 passes 0x120 to 0x12F.
        for (int pair = 0; pair < 2; ++pair)
            if (((f.id ^ s.filter[2 * pair]) & s.filter[2 * pair + 1] & 0x7FF) == 0)
                return true;
        return false;
    }
    for (uint32_t w : s.filter)
        if (f.id == (w & 0x7FF))
            return true;
    return false;
}


// With no slot in use everything passes. One used slot is enough to end that, so a channel with
// only 29-bit slots blocks all 11-bit frames.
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

}  // namespace

// The payload holds the channel at byte 1, a big-endian identifier at bytes 2 to 5 and data from
// byte 6, so n must be at least 6. The identifier's top bit marks a 29-bit frame: 0x98FEF100 means
// extended, 0x18FEF100.
void Controller::Impl::on_can_data(const uint8_t* p, size_t n) {
    CanFrame f;
    f.channel = p[1];
    uint32_t id = be32(p + 2);
    f.extended = (id >> 31) != 0;
    f.id = id & 0x7FFFFFFF;
    f.data.assign(p + 6, p + n);
    host_on_bus(f);
}

void Controller::Impl::on_can_remote(const uint8_t* p, size_t) {
    CanFrame f;
    f.channel = p[1];
    f.remote = true;
    // One byte later than in a data frame; byte 2 is not read here.
    uint32_t id = be32(p + 3);
    f.extended = (id >> 31) != 0;
    f.id = id & 0x7FFFFFFF;
    host_on_bus(f);
}

void Controller::Impl::on_set_speed(const uint8_t* p, size_t) {
    std::lock_guard<std::mutex> g(m);
    ChannelState& c = channels[p[1]];
    c.speed_code = p[2];
    // A speed code and a timing block exclude each other, so each setter also resets what the
    // other one left.
    c.timing_block = false;
    c.bus_mode = p[3];
}

void Controller::Impl::on_set_timing(const uint8_t* p, size_t) {
    std::lock_guard<std::mutex> g(m);
    ChannelState& c = channels[p[1]];
    c.timing_block = true;
    std::copy(p + 2, p + 7, c.block.begin());
    // Gives on_get_speed() a code to report while a timing block, which has none of its own, is in
    // force.
    c.speed_code = choice::kTimingBlockSpeedCode;
    c.bus_mode = p[7];
}

void Controller::Impl::on_get_speed(const uint8_t* p, size_t) {
    Bytes r;
    {
        // The lock covers only the copying; the reply goes out after it is released.
        std::lock_guard<std::mutex> g(m);
        const ChannelState& c = channels[p[1]];
        r = {choice::kSpeedReply, p[1], c.speed_code, c.bus_mode};
    }
    reply(r);
}

void Controller::Impl::on_bus_error(const uint8_t* p, size_t) {
    Bytes r{choice::kBusErrorReply, p[1]};
    {
        std::lock_guard<std::mutex> g(m);
        const auto& s = channels[p[1]].error_status;
        r.insert(r.end(), s.begin(), s.end());
    }
    reply(r);
}

void Controller::Impl::on_set_mask11(const uint8_t* p, size_t) {
    ChannelState::Slot s;
    s.used = true;
    s.mode = p[3];
    // Four big-endian 16-bit words from bytes 5 to 12, whereas the 29-bit request has two 32-bit
    // words from byte 4.
    for (int i = 0; i < 4; ++i)
        s.filter[i] = be16(p + 5 + 2 * i);
    store_slot(p[1], p[2], s);
}

void Controller::Impl::on_set_mask29(const uint8_t* p, size_t) {
    ChannelState::Slot s;
    s.used = true;
    s.mode = p[3];
    s.extended = true;
    s.filter[0] = be32(p + 4);
    s.filter[1] = be32(p + 8);
    store_slot(p[1], p[2], s);
}

void Controller::Impl::store_slot(uint8_t ch, uint8_t index, const ChannelState::Slot& s) {
    // Valid indexes are 0 to 13, checked before the slot array is touched. The channel is not
    // checked here, so it must already be valid.
    if (index > 13)
        return status(choice::kVerdictBadIndex);
    verdict_of([&] {
        channels[ch].slots[index] = s;
        return choice::kVerdictOk;
    });
}

void Controller::Impl::on_get_mask(const uint8_t* p, size_t) {
    ChannelState::Slot s;
    if (p[2] <= 13) {
        std::lock_guard<std::mutex> g(m);
        s = channels[p[1]].slots[p[2]];
    }
    // An index above 13 leaves s at its defaults, so it gets the same verdict as an empty slot.
    if (!s.used)
        return status(choice::kVerdictBadIndex);
    Bytes r{choice::kMaskReply, p[1], p[2], uint8_t(s.extended ? 1 : 0), uint8_t(s.mode ? 1 : 0)};
    if (s.extended) {
        put32(r, s.filter[0]);
        put32(r, s.filter[1]);
    } else {
        // Each word goes out high byte first, making eight filter bytes, as many as the two 32-bit
        // words of a 29-bit slot.
        for (uint32_t w : s.filter)
            r.insert(r.end(), {uint8_t(w >> 8), uint8_t(w)});
    }
    reply(r);
}

void Controller::Impl::on_remove_mask(const uint8_t* p, size_t) {
    if (p[2] > 13)
        return status(choice::kVerdictBadIndex);
    verdict_of([&] {
        // Back to an unused slot. Once the last used one is gone, the channel passes all frames
        // again.
        channels[p[1]].slots[p[2]] = ChannelState::Slot();
        return choice::kVerdictOk;
    });
}

void Controller::Impl::on_reset_masks(const uint8_t* p, size_t) {
    {
        std::lock_guard<std::mutex> g(m);
        channels[p[1]].slots = {};
    }
    status(choice::kVerdictOk);
}

// Handles a frame the host puts on the bus: an OBD-II answer, if any, comes first, then 29-bit
// data frames are also passed on as J1939 groups. The responder flag is copied so that the lock is
// free during those calls.
void Controller::Impl::host_on_bus(const CanFrame& f) {
    bool responder;
    {
        std::lock_guard<std::mutex> g(m);
        responder = obd2_responder;
    }
    CanFrame answer;
    if (responder && obd2_answer(f, current_values(), &answer))
        bus(answer);
    if (f.extended && !f.remote) {
        j1939::Group g = j1939::decode_id(f.id);
        g.data = f.data;
        host_group(f.channel, g);
    }
}

// Builds the payload that carries a bus frame to the host, or returns false with *out untouched if
// the filters stop it. It takes no lock itself.
bool Controller::Impl::forward_can_locked(const ChannelState& c, const CanFrame& f, Bytes* out) {
    if (!slots_pass(c, f))
        return false;
    if (f.remote) {
        *out = {0x5E, f.channel, 0x01};
    } else {
        *out = {0x15, f.channel};
    }
    // The reverse of the split in on_can_data(): extended 0x18FEF100 goes out as 0x98FEF100.
    put32(*out, (f.id & 0x1FFFFFFF) | (f.extended ? 0x80000000u : 0));
    // At most eight data bytes are forwarded; shorter data keeps its length.
    if (!f.remote)
        out->insert(out->end(), f.data.begin(), f.data.begin() + long(std::min<size_t>(8, f.data.size())));
    return true;
}

std::vector<CanFrame> Controller::written_can_frames() const {
    std::vector<CanFrame> list;
    for (const HostFrame& h : host_frames()) {
        const Bytes& p = h.payload;
        // The minimum sizes cover everything up to the end of the identifier, so the reads below
        // stay inside the payload; a data frame of exactly 6 bytes yields empty data.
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

}  // namespace telksim
