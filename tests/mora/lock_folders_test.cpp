// SPDX-License-Identifier: MIT
// The private /tmp and /dev/shm of the platform-control tests: the lock
// names are the tests' own, and the machine's folders under /tmp (where the
// checkout and its build tree may be) stay in sight.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fixed_path.h"
#include "lock_folders.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int entries(const char* folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (dirent* e = ::readdir(d))
            n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        ::closedir(d);
    }
    return n;
}

TEST(LockFolders, PrivateLockNamesWithTheMachinesFoldersInSight) {
    char folder[] = "/tmp/lock-folders.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string inside = std::string(folder) + "/inside";
    { std::ofstream(inside) << "kept\n"; }
    char file[] = "/tmp/lock-folders-file.XXXXXX";
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // A folder at a lock path is not brought in either.
    const std::string lock_path = "/tmp/.lock-folders-" + std::to_string(::getpid()) + "-lock";
    ASSERT_EQ(::mkdir(lock_path.c_str(), 0700), 0);
    const std::string made_inside = std::string(file) + ".new";

    pid_t child = ::fork();
    if (child == 0) {
        const char* reason = nullptr;
        if (simline::enter_private_mount_namespace(&reason) != 0)
            ::_exit(77);
        // A working folder under /tmp (a checkout there) is where it was.
        if (::chdir(folder) != 0 || !mount_private_lock_folders(&reason))
            ::_exit(10);
        struct stat tmp;
        std::ifstream kept("inside");
        std::string line;
        char cwd[256];
        int rc = !std::getline(kept, line) || line != "kept"                          ? 11
                 : !::getcwd(cwd, sizeof cwd) || std::string(cwd) != folder           ? 16
                 : exists(file) || exists(lock_path)                                  ? 12
                 : entries("/dev/shm") != 0                                           ? 13
                 : ::stat("/tmp", &tmp) != 0 || (tmp.st_mode & 07777) != 01777        ? 14
                 : !std::ofstream(made_inside).good()                                 ? 15
                                                                                      : 0;
        ::_exit(rc);
    }
    int w = 0;
    ASSERT_EQ(::waitpid(child, &w, 0), child);
    const bool leaked = exists(made_inside);
    ::unlink(inside.c_str());
    ::rmdir(folder);
    ::unlink(file);
    ::rmdir(lock_path.c_str());
    ASSERT_TRUE(WIFEXITED(w));
    if (WEXITSTATUS(w) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    // 10: no private folders; 11: a folder of /tmp hidden; 12: a file or a
    // lock path of /tmp in sight; 13: /dev/shm not empty; 14: /tmp not
    // open to all with the sticky bit; 15: /tmp not writable; 16: the
    // working folder lost.
    EXPECT_EQ(WEXITSTATUS(w), 0);
    EXPECT_FALSE(leaked);
}

}  // namespace
