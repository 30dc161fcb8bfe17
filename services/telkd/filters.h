// SPDX-License-Identifier: MIT
// One client's filter lists, kept by the daemon as the controller keeps its
// own: the acceptance-filter slots of each CAN channel, the accepted-PGN and
// OBD-II lists of each channel, the J1708 MID and J1587 PID lists. A
// client's requests edit and read only its own lists, answered as the
// controller answers them, and the bus messages it receives are those its
// lists pass (an empty list passes everything). No client's list changes
// what another receives.
#ifndef TELKD_FILTERS_H
#define TELKD_FILTERS_H

#include <array>
#include <cstdint>
#include <vector>

#include "wire_format.h"

namespace telkd {

struct CanSlot {
    bool used = false;
    uint8_t mode = 0;       // 0: identifier and mask pairs, else a list of identifiers
    bool extended = false;  // 29-bit: filter[0], filter[1]; 11-bit: four 16-bit words
    std::array<uint32_t, 4> filter{};
};

class ClientFilters {
public:
    // True when the request (type byte first, its channel already checked)
    // is one of the list and slot requests, long enough for its layout:
    // *answer is then the reply to send.
    bool request(const uint8_t* p, int n, Payload* answer);
    // Does this bus message (type byte first) pass the lists?
    bool passes(const uint8_t* p, int n) const;

private:
    bool can_passes(uint8_t channel, uint32_t wire_id) const;

    std::array<std::array<CanSlot, 14>, 2> slots_{};
    std::vector<uint32_t> pgns_[2];
    std::vector<uint32_t> obd2_[2];
    std::vector<uint32_t> mids_;
    std::vector<uint32_t> pids_;
};

}  // namespace telkd

#endif
