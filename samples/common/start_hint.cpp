// SPDX-License-Identifier: MIT
#include "start_hint.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace demo {

namespace {

void replace_all(std::string& text, const std::string& token, const std::string& by) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
}

}  // namespace

std::string device_problem(const char* path) {
    const std::string p = path;
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "there is no " + p + "; check the device path";
        return "cannot look at " + p + "; check the device path and the folders above it";
    }
    if (::faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) != 0)
        return "no permission to read and write " + p + "; check its owner and group (ls -l " + p + ")";
    if (S_ISSOCK(st.st_mode))
        return "nothing accepts connections on the socket " + p + "; check that the daemon that made it runs";
    if (!S_ISCHR(st.st_mode))
        return p + " is not a serial line; check the device path";
    return p + " could not be opened as a serial line; check that it is the right device";
}

void explain_start_failure(const StartHint* hints, size_t count, uint32_t code, const char* path,
                           const char* program) {
    for (size_t i = 0; i < count; ++i) {
        if (hints[i].code != code)
            continue;
        std::string text;
        if (hints[i].hint) {
            text = hints[i].hint;
            replace_all(text, "{path}", path);
            replace_all(text, "{program}", program);
        } else {
            text = device_problem(path);
        }
        std::printf("%s: %s\n", hints[i].name, text.c_str());
        return;
    }
}

}  // namespace demo
