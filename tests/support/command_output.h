// SPDX-License-Identifier: MIT
// What a shell command prints on its standard output.
#ifndef TESTS_SUPPORT_COMMAND_OUTPUT_H
#define TESTS_SUPPORT_COMMAND_OUTPUT_H

#include <cstdio>
#include <string>

inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

#endif
