// SPDX-License-Identifier: MIT
// What a test reads of another process in /proc: its lowest free
// descriptor number (with its descriptor limit set there, its next accept()
// fails for lack of descriptors) and the CPU time it has used.
#ifndef TESTS_SUPPORT_PROCESS_STATS_H
#define TESTS_SUPPORT_PROCESS_STATS_H

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

inline int lowest_free_fd(pid_t pid) {
    std::vector<bool> used;
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    for (dirent* e; d && (e = ::readdir(d));) {
        if (e->d_name[0] == '.')
            continue;
        size_t fd = std::stoul(e->d_name);
        if (used.size() <= fd)
            used.resize(fd + 1);
        used[fd] = true;
    }
    if (d)
        ::closedir(d);
    size_t i = 0;
    while (i < used.size() && used[i])
        ++i;
    return int(i);
}

// User and system time, in seconds.
inline double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

#endif
