// SPDX-License-Identifier: MIT
#include "mora_open_failure.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "device_problem.h"
#include "mora.h"

namespace moracli {

namespace {

// The library's process-wide locks (libmora(3), FILES): the owner of a
// session write-locks the first byte of each lock file for as long as the
// session lasts, and the kernel lets the lock go when the owner ends.
const char* const kLockNames[] = {"Global\\Qel MORA library", "Global\\Qel MORA library IOPort"};
constexpr off_t kOwnerByte = 0;

bool owned_by_another(const std::string& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;  // no session, or a file this user may not look at
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kOwnerByte;
    probe.l_len = 1;
    const bool owned = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return owned;
}

// Another program has the line itself (a terminal program, a second tool):
// the library takes it with an exclusive flock, as serial programs do.
bool line_held(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // lets go of the lock if it was taken
    return held;
}

}  // namespace

std::string open_failure_reason(int rc, const std::string& lock_folder, const std::string& device) {
    if (rc == MORA_ERR_OPEN_FAILED || rc == MORA_ERR_ALREADY_INITIALIZED || rc == MORA_ERR_BUSY) {
        for (const char* name : kLockNames)
            if (owned_by_another(lock_folder + "/." + name + "-lock"))
                return "another program holds the system controller (morad, or another program using the "
                       "platform library)";
    }
    if (rc == MORA_ERR_OPEN_FAILED) {
        const std::string problem = telkmsg::device_problem(device);
        if (!problem.empty())
            return "the system controller's line: " + problem;
        if (line_held(device))
            return "another program holds the system controller's line " + device;
        return "";
    }
    if (rc == MORA_ERR_TIMEOUT)
        return "the system controller did not answer on " + device +
               "; check that the controller is powered and that " + device + " is its line";
    if (rc == MORA_ERR_INVALID_REPLY)
        return "what came back on " + device + " is no answer of the system controller; check that " + device +
               " is its line";
    return "";
}

std::string open_failure_reason(int rc) { return open_failure_reason(rc, "/tmp", "/dev/ttyS0"); }

}  // namespace moracli
