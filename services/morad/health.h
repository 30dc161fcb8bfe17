// SPDX-License-Identifier: MIT
// Whether the controller answers. A duty's call that times out (the
// controller is rebooting, or the line is lost) marks the controller lost;
// once it answers again, morad applies its settings anew, since a rebooted
// controller comes back with its saved settings instead of morad's.
#ifndef MORAD_HEALTH_H
#define MORAD_HEALTH_H

#include <atomic>
#include <functional>

namespace morad {

class Health {
public:
    // True for MORA_OK. A failure is logged with `what` ("triggering the
    // watchdog") and the library function's status; a time-out or a busy
    // line marks the controller lost.
    bool check(int rc, const char* what);
    // Called once each time the controller goes from answering to lost, on
    // the thread that saw it: the probing must start wherever the loss was
    // seen (a connection's thread, a notice, a reload, the start). Set
    // before any other thread runs.
    std::function<void()> on_lost;
    // Answers whether it was lost, and clears it.
    bool take_lost() { return lost_.exchange(false); }
    bool lost() const { return lost_; }

private:
    std::atomic<bool> lost_{false};
};

}  // namespace morad

#endif
