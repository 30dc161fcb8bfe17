// SPDX-License-Identifier: MIT
// Private /tmp and /dev/shm for a program in its own mount namespace.
//
// The platform-control library's process-wide locks have fixed names, as
// files /tmp/.NAME-lock and semaphores under /dev/shm. Fresh folders keep
// them apart from every other program on the machine using the library
// meanwhile (and from what an earlier run left); the program's child
// processes share them. The new /tmp is not empty: the folders of the
// machine's /tmp are bound back into it, because the checkout, its build
// tree and the recordings beside it may live there (a fresh clone often
// does). Only the files, links and lock paths at the top of /tmp are left
// out. Call once inside the private mount namespace, before any thread.
#ifndef TESTS_LOCK_FOLDERS_H
#define TESTS_LOCK_FOLDERS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace lock_folders {

// The library's lock paths, "/tmp/.NAME-lock", whatever is there.
inline bool is_lock_path(const std::string& name) {
    const std::string end = "-lock";
    return name.size() > end.size() + 1 && name[0] == '.' &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// The folders at the top of /tmp, other than the lock paths.
inline std::vector<std::string> tmp_folders() {
    std::vector<std::string> names;
    DIR* d = opendir("/tmp");
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        struct stat st;
        if (name == "." || name == ".." || is_lock_path(name) ||
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        names.push_back(name);
    }
    closedir(d);
    return names;
}

}  // namespace lock_folders

inline bool mount_private_lock_folders(const char** reason) {
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *reason = "cannot mount a private tmpfs over /dev/shm";
        return false;
    }
    // The machine's /tmp stays reachable through this descriptor once the
    // new one covers it.
    const std::vector<std::string> folders = lock_folders::tmp_folders();
    const int old_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_tmp < 0) {
        *reason = "cannot open /tmp";
        return false;
    }
    bool ok = mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    if (!ok)
        *reason = "cannot mount a private tmpfs over /tmp";
    for (size_t i = 0; ok && i < folders.size(); ++i) {
        const std::string target = "/tmp/" + folders[i];
        const std::string source = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + folders[i];
        ok = mkdir(target.c_str(), 0700) == 0;
        if (ok && mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            // A folder removed since the listing is simply not there.
            ok = errno == ENOENT;
            rmdir(target.c_str());
        }
        if (!ok)
            *reason = "cannot bind a folder of the machine's /tmp into the private one";
    }
    close(old_tmp);
    return ok;
}

#endif
