// SPDX-License-Identifier: MIT
// The JSON lines of telkdump --decode --json (and telksig decode -j), by
// message, and the check of the values they carry.
#ifndef TESTS_SUPPORT_DECODED_JSON_H
#define TESTS_SUPPORT_DECODED_JSON_H

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

// The last object of each message in the output; a line that is no JSON
// object fails the test.
inline std::map<std::string, nlohmann::json> decoded_by_message(const std::string& out) {
    std::map<std::string, nlohmann::json> last;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json o = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(o.is_object()) << line;
        if (o.is_object()) last[o["message"].get<std::string>()] = o;
    }
    return last;
}

struct DecodedValue {
    const char* message;
    const char* signal;
    double value;
};

// Each message is there with the signal's value.
inline void expect_decoded(const std::map<std::string, nlohmann::json>& by_message,
                           std::initializer_list<DecodedValue> expected, const std::string& out) {
    for (const DecodedValue& e : expected) {
        auto it = by_message.find(e.message);
        ASSERT_NE(it, by_message.end()) << e.message << "\n" << out;
        const nlohmann::json& signals = it->second["signals"];
        ASSERT_TRUE(signals.contains(e.signal) && signals[e.signal].is_number()) << it->second.dump();
        EXPECT_NEAR(signals[e.signal].get<double>(), e.value, 1e-9) << e.signal;
    }
}

#endif
