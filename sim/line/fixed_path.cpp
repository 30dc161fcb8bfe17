// SPDX-License-Identifier: MIT
// Private mount namespaces and verified bind mounts (see fixed_path.h).
#include "fixed_path.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace simline {

namespace {

// Leaves errno as the failed step set it, so that a caller can report it next to the reason;
// reason may be null.
int fail(const char** reason, const char* what) {
    if (reason)
        *reason = what;
    return -1;
}

// Writes "ID ID 1" (one id mapped onto itself) or a fixed text to a /proc
// file, without allocating.
int write_proc(const char* path, const char* text, unsigned id_or_none) {
    char buf[64];
    size_t n = 0;
    if (text) {
        while (text[n] && n < sizeof buf) {
            buf[n] = text[n];
            ++n;
        }
    } else {
        char digits[16];
        int d = 0;
        unsigned v = id_or_none;
        // Digits come out lowest first and are copied back in reverse, so 1000 gives "1000 1000
        // 1". The do-while gives id 0 its one digit.
        do {
            digits[d++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        for (int copy = 0; copy < 2; ++copy) {
            for (int i = d - 1; i >= 0; --i)
                buf[n++] = digits[i];
            buf[n++] = ' ';
        }
        buf[n++] = '1';
    }
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The kernel accepts a single write to an id map, so the whole line goes out at once and a
    // short write counts as failure.
    ssize_t w = ::write(fd, buf, n);
    // close() may change errno, and the setgroups step of enter_private_mount_namespace() tests it
    // for ENOENT.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return w == ssize_t(n) ? 0 : -1;
}

// Set once this process (or this forked child) has its own mount namespace:
// a bind mount made before would land in the machine's.
bool private_namespace = false;

}  // namespace

int enter_private_mount_namespace(const char** reason) {
    // Root may unshare mounts directly. Another user needs a user namespace along with it, which
    // grants the capabilities for mounting inside.
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return fail(reason, errno == EINVAL ? "unshare(CLONE_NEWNS): the process has other threads"
                                                : "unshare(CLONE_NEWNS) failed");
    } else {
        // Read before unshare(): until the maps are written, the new user namespace reports the
        // overflow ids instead of the real ones.
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return fail(reason, errno == EINVAL ? "unshare(CLONE_NEWUSER|CLONE_NEWNS): the process has other threads"
                                                : "unshare(CLONE_NEWUSER|CLONE_NEWNS) failed "
                                                  "(are unprivileged user namespaces disabled?)");
        if (write_proc("/proc/self/uid_map", nullptr, uid) != 0)
            return fail(reason, "cannot write /proc/self/uid_map");
        // Without privilege, gid_map can be written only after setgroups is denied. A kernel
        // without this file does not ask for that, hence ENOENT is accepted.
        if (write_proc("/proc/self/setgroups", "deny", 0) != 0 && errno != ENOENT)
            return fail(reason, "cannot write /proc/self/setgroups");
        if (write_proc("/proc/self/gid_map", nullptr, gid) != 0)
            return fail(reason, "cannot write /proc/self/gid_map");
    }
    // Private, not merely slave: nothing mounted here reaches the host, and
    // nothing mounted on the host later changes what the program sees.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(reason, "cannot make / private (mount MS_REC|MS_PRIVATE)");
    private_namespace = true;
    return 0;
}

int join_private_mount_namespace(int user_ns, int mount_ns, const char** reason) {
    // The user namespace comes first, because joining it gives the capabilities that joining the
    // mount namespace needs. A negative user_ns skips this step.
    if (user_ns >= 0 && ::setns(user_ns, CLONE_NEWUSER) != 0)
        return fail(reason, "cannot join the user namespace (setns)");
    if (::setns(mount_ns, CLONE_NEWNS) != 0)
        return fail(reason, "cannot join the mount namespace (setns)");
    // mount_ns must be a namespace already made private, because bind_over() and cover_over() look
    // only at this flag.
    private_namespace = true;
    return 0;
}

int bind_over(const char* target, const char* source, const char** reason) {
    struct stat want, got;
    if (!private_namespace) {
        // No system call has failed here, so errno is set by hand for the caller to report.
        errno = EPERM;
        return fail(reason, "not in a private mount namespace (enter_private_mount_namespace first)");
    }
    if (::stat(source, &want) != 0)
        return fail(reason, "cannot stat the file to bind");
    if (::mount(source, target, nullptr, MS_BIND, nullptr) != 0)
        return fail(reason, "bind mount failed (is the process in a private mount namespace?)");
    if (::stat(target, &got) != 0)
        return fail(reason, "cannot stat the bound path");
    // Equal device and inode numbers mean the same file; for a device node, st_rdev must also
    // match, as it selects the driver and unit behind the node.
    bool same = got.st_dev == want.st_dev && got.st_ino == want.st_ino &&
                ((got.st_mode & S_IFMT) == (want.st_mode & S_IFMT)) &&
                (!(S_ISCHR(want.st_mode) || S_ISBLK(want.st_mode)) || got.st_rdev == want.st_rdev);
    if (!same) {
        errno = EXDEV;
        return fail(reason, "the bound path does not show the bound file");
    }
    return 0;
}

// Binds an empty file over target. The file lives on a small tmpfs of its own, which the bind
// mount keeps alive after the folder is detached and removed, so success leaves nothing behind in
// /tmp.
int cover_over(const char* target, const char** reason) {
    if (!private_namespace) {
        errno = EPERM;
        return fail(reason, "not in a private mount namespace (enter_private_mount_namespace first)");
    }
    char folder[] = "/tmp/simline-unplugged-XXXXXX";
    const char name[] = "/unplugged";
    // Both sizes count a terminator, so the joined path fits with a byte to spare.
    char file[sizeof folder + sizeof name];
    if (::mkdtemp(folder) == nullptr)
        return fail(reason, "cannot make a folder in /tmp for the cover");
    int rc = -1;
    if (::mount("simline", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0700") != 0) {
        fail(reason, "cannot mount a file system for the cover");
    } else {
        size_t n = 0;
        // Joined by hand, without allocating. The cast gives both parts one type, which the braced
        // list needs.
        for (const char* part : {static_cast<const char*>(folder), name})
            for (; *part; ++part)
                file[n++] = *part;
        file[n] = '\0';
        const int fd = ::open(file, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            fail(reason, "cannot make the cover file");
        } else {
            ::close(fd);
            rc = bind_over(target, file, reason);
        }
        // The cleanup runs after success and failure alike, and must not replace the errno of the
        // step that failed.
        const int saved = errno;
        ::umount2(folder, MNT_DETACH);
        errno = saved;
    }
    // rmdir() has to follow the unmount, since a mount point in use cannot be removed.
    const int saved = errno;
    ::rmdir(folder);
    errno = saved;
    return rc;
}

}  // namespace simline
