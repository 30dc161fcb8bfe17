// SPDX-License-Identifier: MIT
// The link path of a simulator (see link_path.h).
#include "link_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace simline {

namespace {

// What a symbolic link names, or "" when it is none.
std::string read_link(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

bool LinkPath::ours_or_absent(std::string* why) const {
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        if (why)
            *why = link + ": cannot be examined";
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target = read_link(link);
        if (!target_now.empty() && target == target_now)
            return true;
        // Left behind by a simulator that did not end cleanly: it named a
        // pseudo-terminal, and that one is gone.
        struct stat t;
        if (target.compare(0, 9, "/dev/pts/") == 0 && ::stat(target.c_str(), &t) != 0)
            return true;
        if (why)
            *why = link + " is a symbolic link to " + target + ", not one this simulator made";
        return false;
    }
    if (why)
        *why = link + " exists and is not a symbolic link; it is left alone";
    return false;
}

int LinkPath::point(const std::string& target, std::string* why) {
    if (link.empty())
        return 0;
    if (!ours_or_absent(why)) {
        errno = EEXIST;
        return -1;
    }
    static std::atomic<unsigned> serial{0};
    std::string temp = link + ".new." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        if (why)
            *why = link + ": cannot make the link";
        errno = saved;
        return -1;
    }
    target_now = target;
    return 0;
}

void LinkPath::remove() {
    // The link goes with the device: left dangling, it would name the next
    // pseudo-terminal that gets the same number, another program's line.
    if (link.empty() || target_now.empty())
        return;
    if (read_link(link) == target_now)
        ::unlink(link.c_str());
    target_now.clear();
}

}  // namespace simline
