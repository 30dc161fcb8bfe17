// SPDX-License-Identifier: MIT
// Fixed device paths that the machine lacks (/dev/ttyA0, /dev/ttyS2 on a
// laptop): inside a private mount namespace, a tmpfs of ours covers /dev,
// every entry of the machine's /dev bound back into it, and empty files at
// the missing paths for the devices to be bound over.
//
// prepare() reads /dev and builds every path beforehand (it allocates);
// apply() then makes only async-signal-safe system calls, for a forked child
// before exec.
#ifndef SIMLINE_DEVICE_DIR_H
#define SIMLINE_DEVICE_DIR_H

#include <string>
#include <vector>

namespace simline {

class DeviceDirCover {
public:
    DeviceDirCover() = default;
    ~DeviceDirCover();
    DeviceDirCover(const DeviceDirCover&) = delete;
    DeviceDirCover& operator=(const DeviceDirCover&) = delete;

    // For the fixed paths `wanted`: those that exist need nothing; a missing
    // one must be a direct entry of /dev. 0, or -1 with *error saying why.
    int prepare(const std::vector<std::string>& wanted, std::string* error);
    bool needed() const { return !missing.empty(); }
    // In the private mount namespace: covers /dev and makes the missing
    // paths. 0, or -1 with *reason naming the step (errno its error).
    int apply(const char** reason) const;

private:
    struct Entry {
        enum Kind { directory, link, other } kind;
        std::string made;    // /dev/NAME in the cover
        std::string source;  // the machine's entry, reached through old_dev
        std::string target;  // a symbolic link's text
    };
    int old_dev = -1;  // the machine's /dev, open while the cover is made (apply() reopens it)
    std::vector<Entry> entries;
    std::vector<std::string> missing;
};

}  // namespace simline

#endif
