// SPDX-License-Identifier: MIT
#include "nmea_log.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace gpssim {

namespace {

struct TimeField {
    const char* type;
    int field;  // index of the time field, the address being field 0
};

// The type is matched after the two talker characters, so GPGGA and GNGGA are alike. GLL puts its
// position before the time, hence field 5.
constexpr TimeField kTimed[] = {
    {"GGA", 1}, {"RMC", 1}, {"GLL", 5}, {"GNS", 1}, {"ZDA", 1}, {"GST", 1}, {"GBS", 1},
};

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Example: "$GPGGA,123519.25,..." gives 12 h, 35 min and 19 s, or 45319 s, plus 250 ms: 45319250.
// Decimals past the second are ignored.
long sentence_time(const std::string& line) {
    if (line.size() < 7 || line[0] != '$')
        return -1;
    const size_t comma = line.find(',');
    if (comma != 6)
        return -1;
    for (const TimeField& t : kTimed) {
        if (line.compare(3, 3, t.type) != 0)
            continue;
        size_t at = 0;
        for (int i = 0; i < t.field && at != std::string::npos; ++i)
            at = line.find(',', at + 1);
        // Six characters must follow the comma, which makes the digit checks below stay inside the
        // line.
        if (at == std::string::npos || at + 7 > line.size())
            return -1;
        const char* s = line.c_str() + at + 1;
        for (int i = 0; i < 6; ++i)
            if (!digit(s[i]))
                return -1;
        long ms = (((s[0] - '0') * 10 + s[1] - '0') * 3600L + ((s[2] - '0') * 10 + s[3] - '0') * 60L +
                   (s[4] - '0') * 10 + s[5] - '0') * 1000L;
        // At worst s[6] is the string's terminating null; each later character is read only if the
        // one before it matched.
        if (s[6] == '.' && digit(s[7]))
            ms += (s[7] - '0') * 100 + (digit(s[8]) ? (s[8] - '0') * 10 : 0);
        return ms;
    }
    return -1;
}

std::vector<Epoch> split_epochs(const std::string& text) {
    // Starts with one empty epoch so that back() is valid from the first line; lines without a
    // time join whichever epoch is open.
    std::vector<Epoch> epochs(1);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        if (line[0] == '#')
            continue;
        const long t = sentence_time(line);
        Epoch& current = epochs.back();
        if (t >= 0 && current.time_ms >= 0 && t != current.time_ms)
            epochs.emplace_back();
        // Goes through back() again because emplace_back may have moved the epochs, leaving the
        // reference above dangling.
        if (t >= 0 && epochs.back().time_ms < 0)
            epochs.back().time_ms = t;
        epochs.back().bytes += line;
    }
    // Empty text or comments alone leave the first epoch unfilled, and the result is then empty.
    if (epochs.back().bytes.empty())
        epochs.pop_back();
    return epochs;
}

bool load_log(const std::string& path, std::vector<Epoch>* epochs) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *epochs = split_epochs(text.str());
    return true;
}

long epoch_gap_ms(const Epoch& current, const Epoch& next) {
    const long gap = next.time_ms - current.time_ms;
    // A log crossing midnight gives a negative gap, so it falls back to 1000 ms, as do missing
    // times.
    return current.time_ms >= 0 && next.time_ms >= 0 && gap > 0 && gap <= 10000 ? gap : 1000;
}

}  // namespace gpssim
