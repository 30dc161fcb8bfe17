// SPDX-License-Identifier: MIT
// An open platform-control session on the simulated system controller, for
// the libmora benchmarks. The controller runs in a child process, so its CPU
// time is never counted; this process enters a private mount namespace (with
// private /tmp and /dev/shm for the library's fixed lock names) in which the
// controller's pseudo-terminal is bound over /dev/ttyS0 and verified. The
// machine's own serial line is never reached: without the bind nothing is
// opened.
#ifndef BENCH_MORA_BENCH_H
#define BENCH_MORA_BENCH_H

#include <sys/types.h>

namespace mora_bench {

// The delay the controller keeps for event i (0 to 7): each reads back a
// value of its own, so a thread can tell its answer from another's.
inline unsigned event_delay(int event) { return 100 + 7 * unsigned(event); }

class Session {
public:
    // Call at the start of main(), before any thread: enters the namespace,
    // starts the controller, binds it and opens the library (unless
    // open_library is false: then another program of the namespace, a
    // child of this one, opens it).
    explicit Session(bool open_library = true);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool ok() const { return opened; }
    // The controller is bound over /dev/ttyS0.
    bool bound() const { return bound_; }

    // The controller sends `count` alarm-sample notices at `per_second`,
    // sample n carrying the counts x = n % 1000, y = n / 1000, z = 1; false
    // when it could not be told.
    bool start_alarm_flood(unsigned per_second, unsigned count);
    // Waits up to timeout_s for the flood to end; true when it did.
    bool wait_alarm_flood(double timeout_s);
    // Kills the controller: its line goes away.
    void kill_controller();

private:
    pid_t controller = -1;
    int orders = -1;   // to the controller
    int answers = -1;  // from it
    bool opened = false;
    bool bound_ = false;
};

}  // namespace mora_bench

#endif
