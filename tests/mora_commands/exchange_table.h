// SPDX-License-Identifier: MIT
// Tables of controller exchanges run through the public functions against
// the simulated system controller: the replies the controller gives, the
// call, the command lines it receives, and the status and outputs the call
// answers.
#ifndef TESTS_MORA_COMMANDS_EXCHANGE_TABLE_H
#define TESTS_MORA_COMMANDS_EXCHANGE_TABLE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "mora.h"
#include "mora_line.h"
#include "mora_sim.h"
#include "moracli.h"

// A session on a simulated controller bound over /dev/ttyS0, with the
// commands of mora_init() forgotten.
class ControllerSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sim.start(), 0);
        MORA_BIND_TTYS0(sim.device_path());
        ASSERT_EQ(mora_init(), MORA_OK);
        sim.clear_commands();
    }
    void TearDown() override {
        if (mora_api_mode == 0)
            mora_deinit();
        mora_test::unbind_ttyS0();
        sim.stop();
    }

    morasim::Controller sim;
};

// One row: the controller answers the call's commands with `replies` in
// order (its own answer once they run out), and the call renders its status
// and outputs as text (see answer()).
struct Exchange {
    const char* what;
    std::vector<std::string> replies;
    std::function<std::string()> call;
    std::vector<std::string> sent;  // command lines, without their carriage return
    std::string answer;
};

template <typename V>
void put(std::ostringstream& s, const V& v) {
    if constexpr (std::is_floating_point_v<V>) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", double(v));
        s << ' ' << text;
    } else if constexpr (std::is_same_v<V, char>) {
        s << ' ' << int(v);
    } else {
        s << ' ' << v;
    }
}

// The status name followed by the outputs (chars as numbers, floats with
// three decimals), so that a row shows an output left untouched too. The
// outputs are taken by reference and read here, after the call that
// produced rc has run.
template <typename... V>
std::string answer(int rc, const V&... outputs) {
    std::ostringstream s;
    s << moracli::status_name(rc);
    (put(s, outputs), ...);
    return s.str();
}

inline void run_table(morasim::Controller& sim, const std::vector<Exchange>& rows) {
    for (const Exchange& row : rows) {
        sim.clear_script();
        sim.clear_commands();
        for (const std::string& r : row.replies)
            sim.script(morasim::Answer::line(r));
        EXPECT_EQ(row.call(), row.answer) << row.what;
        EXPECT_EQ(sim.commands(), row.sent) << row.what;
    }
    sim.clear_script();
}

#endif
