// SPDX-License-Identifier: MIT
// The cover over a fixed device path (see path_cover.h).
#include "path_cover.h"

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
    if (!path_.empty())
        cover_over(path_.c_str());
}

}  // namespace simline
