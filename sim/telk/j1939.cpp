// SPDX-License-Identifier: MIT
// J1939 requests of the simulated controller (writes, accepted-PGN list,
// address and NAME) and the groups it forwards.
#include "controller_impl.h"

namespace telksim {

void Controller::Impl::on_j1939_write(const uint8_t* p, size_t n) {
    status(choice::kVerdictOk);
    uint32_t wire_pgn = be24(p + 2) & 0x3FFFF;
    j1939::Group g;
    g.pgn = j1939::is_pdu1(wire_pgn) ? (wire_pgn & 0x3FF00) : wire_pgn;
    g.destination = p[5];
    g.source = p[6];
    g.priority = p[7] & 7;
    g.data.assign(p + 8, p + n);
    host_group(p[1], g);
}

void Controller::Impl::on_pgn_add(const uint8_t* p, size_t) {
    uint32_t pgn = be24(p + 2);
    if (pgn > 0x3FFFF)
        return status(choice::kVerdictBadValue);
    verdict_of([&] { return list_add(channels[p[1]].pgns, pgn, choice::kJ1939ListCapacity); });
}

void Controller::Impl::on_pgn_remove(const uint8_t* p, size_t) {
    verdict_of([&] { return list_remove(channels[p[1]].pgns, be24(p + 2)); });
}

void Controller::Impl::on_pgn_clear(const uint8_t* p, size_t) {
    verdict_of([&] {
        channels[p[1]].pgns.clear();
        return choice::kVerdictOk;
    });
}

void Controller::Impl::on_pgn_list(const uint8_t* p, size_t) {
    reply_list(Bytes{choice::kJ1939ListReply, p[1]}, channels[p[1]].pgns, 3);
}

void Controller::Impl::on_j1939_config(const uint8_t* p, size_t) {
    {
        std::lock_guard<std::mutex> g(m);
        ChannelState& c = channels[p[1]];
        c.address = p[3];
        std::copy(p + 5, p + 13, c.name.begin());
    }
    status(choice::kVerdictOk);
}

void Controller::Impl::on_j1939_get_config(const uint8_t* p, size_t) {
    Bytes r{choice::kJ1939ConfigReply, p[1]};
    {
        std::lock_guard<std::mutex> g(m);
        const ChannelState& c = channels[p[1]];
        r.push_back(c.address);
        r.insert(r.end(), c.name.begin(), c.name.end());
    }
    reply(r);
}

void Controller::Impl::host_group(uint8_t channel, const j1939::Group& request) {
    if (request.pgn != j1939::kPgnRequest || request.data.size() < 3)
        return;
    bool on;
    {
        std::lock_guard<std::mutex> g(m);
        on = (engine_on || engine.driven()) && engine_channel == channel;
    }
    if (!on || (request.destination != choice::kEngineAddress && request.destination != j1939::kGlobal))
        return;
    uint32_t pgn = request.data[0] | (request.data[1] << 8) | (uint32_t(request.data[2]) << 16);
    j1939::Group answer;
    if (!engine.answer(pgn, Clock::now(), &answer)) {
        if (request.destination == j1939::kGlobal)
            return;
        // Negative acknowledgement, addressed to the requester.
        answer = j1939::Group{6, j1939::kPgnAck, request.source, choice::kEngineAddress,
                              {0x01, 0xFF, 0xFF, 0xFF, request.source, uint8_t(pgn), uint8_t(pgn >> 8),
                               uint8_t(pgn >> 16)}};
    }
    for (const CanFrame& f : j1939::frames_for(channel, answer))
        bus(f);
}

bool Controller::Impl::forward_j1939_locked(const ChannelState& c, const CanFrame& f, Bytes* out) {
    j1939::Group g;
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

bool Controller::Impl::pgn_passes(const ChannelState& c, const j1939::Group& g) {
    if (c.pgns.empty() || contains(c.pgns, g.pgn))
        return true;
    return j1939::is_pdu1(g.pgn) && contains(c.pgns, g.pgn | g.destination);
}

Bytes Controller::Impl::j1939_message(uint8_t channel, const j1939::Group& g) {
    Bytes p{0x06, channel};
    put24(p, g.pgn);
    p.insert(p.end(), {g.destination, g.source, g.priority});
    p.insert(p.end(), g.data.begin(), g.data.end());
    return p;
}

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
        if (Clock::now() < impl->deaf_until || (channel <= 1 && !Impl::pgn_passes(impl->channels[channel], g)))
            return;
    }
    send_payload(Impl::j1939_message(channel, g));
}

}  // namespace telksim
