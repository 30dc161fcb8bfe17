// SPDX-License-Identifier: MIT
// SimProcess: a simulated vehicle-bus controller in a child process.
//
// The benchmarks measure the library's own CPU time, so the controller must
// not run in the measured process. The constructor forks before the caller
// starts any thread; the child opens the pseudo-terminal, reports its path,
// and runs the caller's script once go() is called, while the controller
// keeps answering requests. The script is copied into the child by fork.
#ifndef BENCH_SIM_PROCESS_H
#define BENCH_SIM_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "telk_sim.h"

class SimProcess {
public:
    using Script = std::function<void(telksim::Controller&)>;

    // Forks the child; path() is empty when the controller did not start.
    explicit SimProcess(Script script = Script());
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& path() const { return device; }
    // Starts the script in the child.
    void go();
    // Waits until the script has returned; false after timeout_ms.
    bool wait_done(int timeout_ms);

private:
    pid_t child = -1;
    int to_child = -1;
    int from_child = -1;
    std::string device;
};

#endif
