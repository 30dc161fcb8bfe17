// Sends numbered CAN frames from the simulated controller, either at a fixed
// rate or as fast as the pseudo-terminal takes them. A pseudo-terminal has
// no baud rate, so the line rate is kept here: every millisecond the pacer
// writes the frames that are due by then, as a serial driver hands a host
// its received bytes in small bursts.
#ifndef BENCH_PACER_H
#define BENCH_PACER_H

#include <cstdint>

#include "telk_sim.h"

namespace pacer {

void at_rate(telksim::Controller& sim, double frames_per_second, uint32_t total);
void flood(telksim::Controller& sim, uint32_t total);

}  // namespace pacer

#endif
