// SPDX-License-Identifier: MIT
// Line faults: damage done to the units (frames, lines) a simulator sends,
// so that hosts can be tried against a noisy line. Each unit is damaged on
// its own, as it is queued; a seed makes a run repeatable.
#ifndef SIMLINE_FAULTS_H
#define SIMLINE_FAULTS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace simline {

using Bytes = std::vector<uint8_t>;

// Faults applied to the simulator-to-host line (settable at any time), each
// to whole units (frames or lines) as they are queued.
struct Faults {
    double bit_flip_fraction = 0.0;  // fraction of units with one flipped bit
    double drop_byte_fraction = 0.0; // fraction of units losing one byte (possibly their line end)
    double garbage_fraction = 0.0;   // fraction of units preceded by garbage bytes
    double cut_fraction = 0.0;       // line protocols: fraction of lines cut short, still ending in their line end
    unsigned stall_ms = 0;           // pause before each unit
    uint32_t seed = 1;               // for repeatable runs
    bool any() const {
        return bit_flip_fraction > 0 || drop_byte_fraction > 0 || garbage_fraction > 0 || cut_fraction > 0 ||
               stall_ms > 0;
    }
};

// The faults in force and the generator that picks their victims. Not
// locked: its owner serialises use.
class FaultInjector {
public:
    // line_end: the byte that ends each unit of a line protocol (-1: none),
    // kept when a line is cut; garbage_avoids: bytes garbage never holds
    // (a frame start would open a frame instead of merely being noise).
    FaultInjector(int line_end, Bytes garbage_avoids)
        : line_end_(line_end), garbage_avoids_(std::move(garbage_avoids)) {}

    // New faults; the generator starts again from their seed.
    void set(const Faults& faults) {
        faults_ = faults;
        rng_.seed(faults.seed);
    }
    const Faults& faults() const { return faults_; }

    // Applies the faults to one unit.
    void damage(Bytes& unit);

private:
    const int line_end_;
    const Bytes garbage_avoids_;
    Faults faults_;
    std::mt19937 rng_{1};
};

}  // namespace simline

#endif
