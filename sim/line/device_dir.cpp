// SPDX-License-Identifier: MIT
// A private /dev with the fixed paths the machine lacks (see device_dir.h).
#include "device_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simline {

namespace {

// Its sizeof is 5 with the terminator, which is also the length of "/dev/" with its slash; the
// path check in prepare() counts on that.
constexpr char kDev[] = "/dev";

int fail(const char** reason, const char* what) {
    if (reason)
        *reason = what;
    return -1;
}

}  // namespace

DeviceDirCover::~DeviceDirCover() {
    if (old_dev >= 0)
        ::close(old_dev);
}

int DeviceDirCover::prepare(const std::vector<std::string>& wanted, std::string* error) {
    for (const std::string& path : wanted) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            continue;
        const size_t slash = path.rfind('/');
        // The path has to start with "/dev/", have its last slash at index 4 and go on after it.
        // "/dev/ttyA0" passes; "/dev/" and "/dev/bus/x" do not, since apply() makes no parent
        // directories for missing paths.
        if (path.compare(0, sizeof kDev, std::string(kDev) + "/") != 0 || slash != sizeof kDev - 1 ||
            path.size() == sizeof kDev) {
            *error = path + " does not exist, and only a missing entry of " + kDev + " can be made";
            return -1;
        }
        missing.push_back(path);
    }
    if (missing.empty())
        return 0;
    // The machine's /dev stays reachable through a descriptor of this
    // number once the tmpfs covers it (closed on exec).
    old_dev = ::open(kDev, O_PATH | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = ::opendir(kDev);
    if (old_dev < 0 || !dir) {
        *error = std::string("cannot read ") + kDev + ": " + std::strerror(errno);
        if (dir)
            ::closedir(dir);
        return -1;
    }
    // Under the cover, "/dev/NAME" would lead into the tmpfs; the descriptor's /proc link still
    // leads to the machine's entry.
    const std::string through = "/proc/self/fd/" + std::to_string(old_dev) + "/";
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        Entry e{Entry::other, std::string(kDev) + "/" + name, through + name, ""};
        struct stat st;
        // Looks at a link itself, not at what it points to, so that links can be copied as links.
        // An entry that cannot be examined, such as one removed since readdir(), is left out.
        if (::fstatat(old_dev, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            e.kind = Entry::directory;
        } else if (S_ISLNK(st.st_mode)) {
            char text[4096];
            // readlinkat() writes no terminator; its count alone gives the length of the target.
            ssize_t n = ::readlinkat(old_dev, name.c_str(), text, sizeof text - 1);
            if (n < 0)
                continue;
            e.kind = Entry::link;
            e.target.assign(text, size_t(n));
        }
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return 0;
}

int DeviceDirCover::apply(const char** reason) const {
    if (missing.empty())
        return 0;
    // The descriptor of prepare() names /dev of the namespace it was opened
    // in, whose mounts cannot be bound here: the same number is made to
    // name this namespace's /dev (the paths built hold the number).
    int here = ::open(kDev, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // This has to come before the tmpfs mount, after which kDev would open the empty cover. dup3()
    // sets close-on-exec on the reused number, which dup2() would leave clear.
    if (here < 0 || ::dup3(here, old_dev, O_CLOEXEC) < 0)
        return fail(reason, "cannot open /dev in the private namespace");
    ::close(here);
    if (::mount("tmpfs", kDev, "tmpfs", MS_NOSUID, "mode=755") != 0)
        return fail(reason, "cannot mount a tmpfs over /dev");
    for (const Entry& e : entries) {
        // A bind mount would follow the link, so it is made anew with the same text; a relative
        // target then resolves inside the cover.
        if (e.kind == Entry::link) {
            if (::symlink(e.target.c_str(), e.made.c_str()) != 0)
                return fail(reason, "cannot copy a symbolic link of /dev");
            continue;
        }
        // A bind mount needs an existing target of a matching sort: a directory for a directory, a
        // plain file for anything else, device nodes included.
        if (e.kind == Entry::directory) {
            if (::mkdir(e.made.c_str(), 0755) != 0)
                return fail(reason, "cannot make a directory in the /dev cover");
        } else {
            int fd = ::open(e.made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return fail(reason, "cannot make a file in the /dev cover");
            ::close(fd);
        }
        // MS_REC brings along file systems mounted below a directory, which a plain bind would
        // leave out.
        unsigned long flags = MS_BIND | (e.kind == Entry::directory ? MS_REC : 0);
        if (::mount(e.source.c_str(), e.made.c_str(), nullptr, flags, nullptr) != 0)
            return fail(reason, "cannot bind an entry of /dev into its cover");
    }
    for (const std::string& path : missing) {
        // O_EXCL makes a second creation fail with EEXIST, so the wanted list must name a missing
        // path only once.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(reason, "cannot make a missing fixed path in the /dev cover");
        ::close(fd);
    }
    return 0;
}

}  // namespace simline
