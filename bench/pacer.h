// SPDX-License-Identifier: MIT
// Sends numbered CAN frames from the simulated controller, either at a fixed
// rate or as fast as the pseudo-terminal takes them. A pseudo-terminal has
// no baud rate, so the line rate is kept here: every millisecond the pacer
// writes the frames that are due by then, as a serial driver hands a host
// its received bytes in small bursts.
#ifndef BENCH_PACER_H
#define BENCH_PACER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "telk_sim.h"

namespace pacer {

// Where the encoded frames go.
using Sink = std::function<void(const std::vector<uint8_t>&)>;

void at_rate(const Sink& send, double frames_per_second, uint32_t total);
void flood(const Sink& send, uint32_t total);
// The simulated controller's line, written as it is.
Sink line_of(telksim::Controller& sim);

}  // namespace pacer

#endif
