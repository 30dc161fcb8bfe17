// SPDX-License-Identifier: MIT
// main() of the platform-control tests and the /dev/ttyS0 binds.
#include "mora_line.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fixed_path.h"
#include "lock_folders.h"

namespace mora_test {

namespace {

constexpr const char* kDevice = "/dev/ttyS0";
bool entered = false;
int binds = 0;

std::string& problem() {
    static std::string text;
    return text;
}

}  // namespace

bool in_private_namespace() { return entered; }

const std::string& namespace_problem() { return problem(); }

::testing::AssertionResult bind_ttyS0(const std::string& device) {
    const char* reason = nullptr;
    if (simline::bind_over(kDevice, device.c_str(), &reason) != 0)
        return ::testing::AssertionFailure() << "cannot bind " << device << " over " << kDevice << ": "
                                             << (reason ? reason : "?") << " (" << std::strerror(errno) << ")";
    ++binds;
    return ::testing::AssertionSuccess();
}

void unbind_ttyS0() {
    for (; binds > 0; --binds)
        umount2(kDevice, MNT_DETACH);
}

}  // namespace mora_test

int main(int argc, char** argv) {
    // Before anything starts a thread: the namespace is per process and
    // cannot be entered by a process with more than one thread.
    const char* reason = nullptr;
    if (simline::enter_private_mount_namespace(&reason) == 0 && mount_private_lock_folders(&reason)) {
        mora_test::entered = true;
    } else {
        mora_test::problem() = std::string(reason ? reason : "?") + ": " + std::strerror(errno);
        std::fprintf(stderr, "*** %s\n*** tests that open /dev/ttyS0 are skipped\n", mora_test::problem().c_str());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
