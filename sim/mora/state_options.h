// SPDX-License-Identifier: MIT
// mora-sim's options that set the simulated controller's state, parsed
// apart from the line options so the tool's main stays a short sequence.
#ifndef MORA_SIM_STATE_OPTIONS_H
#define MORA_SIM_STATE_OPTIONS_H

#include <functional>
#include <string>
#include <vector>

#include "controller_state.h"

namespace morasim {

// Help lines for these options.
extern const char kStateOptionsHelp[];

// The edits the options asked for, in order; those that depend on others
// (the voltage needs the power mode's scale) come after the rest.
struct StateEdits {
    std::vector<std::function<void(State&)>> first, last;
    void apply(State& s) const {
        for (const auto& e : first)
            e(s);
        for (const auto& e : last)
            e(s);
    }
};

// Takes the state option at argv[*i] (moving *i past its value) and adds
// its edit to *edits: 1 taken, 0 not a state option, -1 a bad value
// (message on standard error).
int parse_state_option(int argc, char** argv, int* i, StateEdits* edits, const char* program);

}  // namespace morasim

#endif
