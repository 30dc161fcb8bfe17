// SPDX-License-Identifier: MIT
// J1939 framing as the controller does it on a channel in J1939 mode.
//
// A 29-bit identifier carries priority (bits 26-28), data page bits (24-25),
// PDU format PF (16-23), PDU specific PS (8-15) and the source address. With
// PF below 240 (PDU1) PS is the destination and the group's PGN has a zero
// low byte; otherwise (PDU2) PS belongs to the PGN and the group goes to all
// (destination 0xFF). Groups longer than 8 bytes travel as a broadcast
// announcement (TP.CM BAM, PGN 0xEC00, control byte 0x20) followed by data
// packets (TP.DT, PGN 0xEB00) of 7 bytes each.
#ifndef TELK_SIM_J1939_FRAMING_H
#define TELK_SIM_J1939_FRAMING_H

#include <cstdint>
#include <map>
#include <vector>

#include "telk_sim.h"

namespace telksim {
namespace j1939 {

constexpr uint32_t kPgnRequest = 0xEA00;
constexpr uint32_t kPgnAck = 0xE800;
constexpr uint32_t kPgnTpCm = 0xEC00;
constexpr uint32_t kPgnTpDt = 0xEB00;
constexpr uint8_t kTpBam = 0x20;
constexpr uint8_t kGlobal = 0xFF;

struct Group {
    uint8_t priority = 6;
    uint32_t pgn = 0;
    uint8_t destination = kGlobal;
    uint8_t source = 0;
    Bytes data;
};

inline bool is_pdu1(uint32_t pgn) { return ((pgn >> 8) & 0xFF) < 240; }

// Splits a 29-bit identifier into a group's addressing (data left empty).
Group decode_id(uint32_t id);
// The identifier of a group (for PDU1 the destination goes into PS).
uint32_t encode_id(const Group& group);

// The frames a sender puts on the bus for a group: one frame up to 8 bytes,
// else a BAM and its data packets (padded with 0xFF).
std::vector<CanFrame> frames_for(uint8_t channel, const Group& group);

// Reassembles broadcasts of one channel, per source address.
class Reassembler {
public:
    enum class Result { none, group, oversize };
    explicit Reassembler(unsigned max_size) : max_size(max_size) {}
    // Feeds a 29-bit data frame. group: *out holds a complete group (a
    // single-frame group or a finished broadcast); oversize: a broadcast
    // longer than max_size was announced and will not be reassembled; none:
    // the frame was consumed (transport frame) or dropped.
    Result feed(const CanFrame& frame, Group* out);
    void clear() { sessions.clear(); }

private:
    struct Session {
        uint32_t pgn = 0;
        uint8_t priority = 7;
        unsigned size = 0;
        unsigned next_seq = 1;
        Bytes data;
    };
    unsigned max_size;
    std::map<uint8_t, Session> sessions;  // by source address
};

}  // namespace j1939
}  // namespace telksim

#endif
