// SPDX-License-Identifier: MIT
#include "device_problem.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telkmsg {

// Examines the path's metadata in a fixed order, from existence through access rights to file
// type, and words the first obstacle it meets. Any character device passes, even /dev/null.
std::string device_problem(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "there is no " + path;
        return "cannot look at " + path + " (a folder above it is closed to this user)";
    }
    // AT_EACCESS checks with the effective user and group, as open() does.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
        return "no permission to read and write " + path + " (ls -l " + path + " shows its owner and group)";
    if (S_ISSOCK(st.st_mode))
        return "nothing accepts connections on the socket " + path;
    if (!S_ISCHR(st.st_mode))
        return path + " is not a serial line";
    return "";
}

}  // namespace telkmsg
