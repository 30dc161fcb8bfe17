// SPDX-License-Identifier: MIT
// The private /tmp and /dev/shm (see private_tmp.h).
#include "private_tmp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace simline {

namespace {

// The library's lock paths, "/tmp/.NAME-lock", whatever is there.
bool is_lock_path(const std::string& name) {
    const std::string end = "-lock";
    return name.size() > end.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
}

int fail(const char** reason, const char* what) {
    if (reason)
        *reason = what;
    return -1;
}

void close_keeping_errno(int fd) {
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    errno = saved;
}

}  // namespace

void PrivateTmp::prepare() {
    names_.clear();
    targets_.clear();
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            struct stat st;
            if (name == "." || name == ".." || is_lock_path(name) ||
                ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            names_.push_back(name);
            targets_.push_back("/tmp/" + name);
        }
        ::closedir(d);
    }
    char here[PATH_MAX];
    cwd_ = ::getcwd(here, sizeof here) ? here : "";
}

int PrivateTmp::apply(const char** reason) const {
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return fail(reason, "cannot mount a private tmpfs over /dev/shm");
    // The machine's /tmp stays reachable as the working folder once the new
    // one covers it: the folders are bound from there by relative names.
    const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int old_tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int rc = 0;
    if (old_tmp < 0 || ::fchdir(old_tmp) != 0)
        rc = fail(reason, "cannot open /tmp");
    else if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        rc = fail(reason, "cannot mount a private tmpfs over /tmp");
    for (size_t i = 0; rc == 0 && i < names_.size(); ++i) {
        if (::mkdir(targets_[i].c_str(), 0700) != 0) {
            rc = fail(reason, "cannot make a folder in the private /tmp");
        } else if (::mount(names_[i].c_str(), targets_[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            if (errno != ENOENT)
                rc = fail(reason, "cannot bind a folder of the machine's /tmp into the private one");
            const int saved = errno;
            ::rmdir(targets_[i].c_str());
            errno = saved;
        }
    }
    // Back to the working folder, by its name where it has one: under /tmp
    // it is then seen through the new /tmp, as every other path is.
    const int saved = errno;
    const bool back = (!cwd_.empty() && ::chdir(cwd_.c_str()) == 0) || (here >= 0 && ::fchdir(here) == 0);
    if (rc == 0 && !back)
        rc = fail(reason, "cannot return to the working folder");
    else
        errno = saved;
    close_keeping_errno(here);
    close_keeping_errno(old_tmp);
    return rc;
}

}  // namespace simline
