// SPDX-License-Identifier: MIT
// An open library session on a simulated controller in a child process.
#ifndef BENCH_SESSION_H
#define BENCH_SESSION_H

#include <cstdio>
#include <string>

#include "sim_process.h"
#include "telk.h"

// Starts the simulated controller, then opens the library on the path it reports; ok() is true
// only when both worked. The destructor closes the library first, and the member sim is destroyed
// after that, so the controller outlasts telk_deinit().
class BenchSession {
public:
    explicit BenchSession(SimProcess::Script script = SimProcess::Script()) : sim(script) {
        std::string path = sim.path();
        if (path.empty()) {
            fprintf(stderr, "simulated controller did not start\n");
            return;
        }
        status = telk_init(&path[0]);
        if (status != TELK_OK)
            fprintf(stderr, "telk_init fail. error code=0x%08x\n", status);
    }
    ~BenchSession() {
        if (status == TELK_OK)
            telk_deinit();
    }
    bool ok() const { return status == TELK_OK; }

    SimProcess sim;

private:
    int status = -1;
};

#endif
