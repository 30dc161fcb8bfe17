// SPDX-License-Identifier: MIT
// Line faults (see faults.h).
#include "faults.h"

#include <algorithm>

namespace simline {

// The cut comes first, while the line end is still the last byte, and garbage last, so that flips
// and drops hit the unit's own bytes. Each fault has its own draw, so one unit can suffer several.
void FaultInjector::damage(Bytes& f) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    if (f.empty())
        return;
    if (faults_.cut_fraction > 0 && line_end_ >= 0 && f.size() > 1 && f.back() == uint8_t(line_end_) &&
        u(rng_) < faults_.cut_fraction) {
        // The line stops early but still ends: the host sees a short line.
        size_t keep = std::uniform_int_distribution<size_t>(0, f.size() - 2)(rng_);
        f.erase(f.begin() + long(keep), f.end() - 1);
    }
    if (faults_.bit_flip_fraction > 0 && u(rng_) < faults_.bit_flip_fraction) {
        size_t at = std::uniform_int_distribution<size_t>(0, f.size() - 1)(rng_);
        f[at] ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
    }
    if (faults_.drop_byte_fraction > 0 && f.size() > 1 && u(rng_) < faults_.drop_byte_fraction)
        f.erase(f.begin() + std::uniform_int_distribution<long>(0, long(f.size()) - 1)(rng_));
    if (faults_.garbage_fraction > 0 && u(rng_) < faults_.garbage_fraction) {
        int n = std::uniform_int_distribution<int>(1, 8)(rng_);
        Bytes g;
        // Avoided bytes are drawn again, so garbage_avoids_ must not hold all 256 values, or this
        // would not end.
        while (int(g.size()) < n) {
            uint8_t b = uint8_t(std::uniform_int_distribution<int>(0, 255)(rng_));
            if (std::find(garbage_avoids_.begin(), garbage_avoids_.end(), b) == garbage_avoids_.end())
                g.push_back(b);
        }
        f.insert(f.begin(), g.begin(), g.end());
    }
}

}  // namespace simline
