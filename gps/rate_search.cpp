// SPDX-License-Identifier: MIT
#include "rate_search.h"

#include <chrono>

#include "sentence_reader.h"

namespace gps {

namespace {

using Clock = std::chrono::steady_clock;

void count_sentence(void* good, const char*, size_t) { ++*static_cast<int*>(good); }

// Reads the line at its current rate for at most one window. True when
// enough good sentences arrived.
bool rate_answers(SerialPort& line) {
    int good = 0;
    // A fresh reader for each rate, so half a sentence left from the previous rate cannot run into
    // this one.
    SentenceReader reader(&count_sentence, &good);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kRateWindowMs);
    long garbage = 0;
    char buf[512];
    for (;;) {
        // Recomputed on each pass against the fixed end, so steady traffic cannot stretch the
        // window.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        unsigned long n = 0;
        if (line.read_or_wake(buf, sizeof buf, n, -1, static_cast<unsigned long>(left)) != 0)
            return false;
        const int before = good;
        reader.feed(buf, static_cast<size_t>(n));
        if (good >= kConfirmingSentences)
            return true;
        // Counts across reads: 1500 bytes and then 600 without a good sentence make 2100, past the
        // limit of 2048.
        garbage = good > before ? 0 : garbage + static_cast<long>(n);
        if (garbage >= kGarbageBytes)
            return false;
    }
}

}  // namespace

unsigned long find_rate(SerialPort& line) {
    // A rate that cannot be set is skipped. Four windows of 1900 ms make 7600, within
    // GPS_DETECT_TIMEOUT_MS (8000); a fifth rate would exceed it.
    for (unsigned long rate : kSearchRates)
        if (line.set_rate(rate) == 0 && rate_answers(line))
            return rate;
    return 0;
}

}  // namespace gps
