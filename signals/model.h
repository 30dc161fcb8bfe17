// SPDX-License-Identifier: MIT
// The database as decoding sees it: messages with their signals, each
// signal's bit layout compiled once at load time so that a frame is decoded
// with a few loads and shifts per signal and no allocation.
#ifndef TELKSIG_MODEL_H
#define TELKSIG_MODEL_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "layout.h"
#include "telksig.h"

// Multiplexors one message may have (their values are kept on the
// decoder's stack).
constexpr int kMaxMultiplexors = 32;

using Attributes = std::map<std::string, std::string>;

struct telksig_signal {
    std::string name;
    std::string unit;
    std::string comment;
    telksig_layout layout{};
    Attributes attributes;
    // Value descriptions, sorted by raw value for lookup; `listed` keeps
    // the file's order for listing.
    std::vector<std::pair<int64_t, std::string>> descriptions;
    std::vector<size_t> listed;

    // Multiplexing: the slot this multiplexor's raw value is kept in (-1 if
    // not a multiplexor), the slot of the multiplexor this signal depends
    // on (-1 if none) and the raw values of it for which it is sent.
    int slot = -1;
    int parent_slot = -1;
    const telksig_signal* parent = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;

    Extraction extraction{};
    bool j1939_ranges = false;

    bool selected_by(uint64_t mux) const {
        for (const auto& r : ranges)
            if (mux >= r.first && mux <= r.second) return true;
        return false;
    }
};

struct telksig_message {
    std::string name;
    uint32_t id = 0;  // without the extended marker
    bool extended = false;
    unsigned length = 0;
    std::string comment;
    Attributes attributes;
    bool j1939 = false;
    uint32_t pgn = 0;
    std::vector<telksig_signal> signals;
    // Multiplexors in an order where each comes after the one it depends on.
    std::vector<const telksig_signal*> multiplexors;
};

struct telksig_db {
    std::vector<std::unique_ptr<telksig_message>> messages;
    std::vector<std::string> diagnostics;
    // Lookups, rebuilt after every load: frame key (identifier | extended
    // << 31) and J1939 parameter group number to message.
    std::unordered_map<uint32_t, const telksig_message*> by_key;
    std::unordered_map<uint32_t, const telksig_message*> by_pgn;
    std::unordered_map<std::string, const telksig_message*> by_name;
};

inline uint32_t frame_key(uint32_t id, bool extended) { return id | (extended ? 0x80000000u : 0u); }

// J1939 parameter group number of a 29-bit identifier: the destination of
// a PDU1 group is not part of it.
inline uint32_t j1939_pgn(uint32_t id) {
    uint32_t pgn = (id >> 8) & 0x3FFFF;
    if (((pgn >> 8) & 0xFF) < 240) pgn &= 0x3FF00;
    return pgn;
}

namespace telksig {

// Reads one DBC text into new messages; mistakes go to diagnostics. With
// strict set, any mistake makes it return false.
bool read_dbc(const std::string& name, const std::string& text, bool strict,
              std::vector<std::unique_ptr<telksig_message>>* messages, std::vector<std::string>* diagnostics);

// Text as the file has it, made UTF-8: kept if it already is, else read
// as Windows-1252 (what DBC editors write).
std::string to_utf8(const std::string& text);

}  // namespace telksig

#endif
