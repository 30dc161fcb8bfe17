// SPDX-License-Identifier: MIT
// One result row per figure, tab-separated after the word RESULT, which
// bench/run collects into its table; everything else a benchmark prints is
// detail for the reader.
#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Prints the row and returns met, so a program can fold its verdicts.
inline bool report(const char* benchmark, const std::string& figure, const std::string& target,
                   bool met) {
    printf("RESULT\t%s\t%s\t%s\t%s\n", benchmark, figure.c_str(), target.c_str(),
           met ? "met" : "MISSED");
    fflush(stdout);
    return met;
}

#endif
