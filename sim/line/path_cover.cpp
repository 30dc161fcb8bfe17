// SPDX-License-Identifier: MIT
// The cover over a fixed device path (see path_cover.h).
#include "path_cover.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fixed_path.h"

namespace simline {

int PathCover::show(const std::string& device, std::string* error) const {
    const char* reason = nullptr;
    if (path_.empty() || bind_over(path_.c_str(), device.c_str(), &reason) == 0)
        return 0;
    *error = path_ + ": " + reason + ": " + std::strerror(errno);
    return -1;
}

void PathCover::cover() const {
    if (path_.empty())
        return;
    // The file lives on a small file system of this mount namespace alone,
    // mounted on a fresh private folder just long enough to make the file
    // and bind it; then the folder is detached and removed. The bind keeps
    // that file system alive while it covers the path (and the next
    // pseudo-terminal can be bound over it, which a removed file would not
    // allow), and it ends with the namespace: nothing is left in /tmp,
    // however the process ends.
    char folder[] = "/tmp/simline-unplugged-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    if (::mount("simline", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0700") == 0) {
        const std::string file = std::string(folder) + "/unplugged";
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            bind_over(path_.c_str(), file.c_str());
        }
        ::umount2(folder, MNT_DETACH);
    }
    ::rmdir(folder);
}

}  // namespace simline
