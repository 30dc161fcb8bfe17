// SPDX-License-Identifier: MIT
// The fixed device path (/dev/ttyS0) at which a simulator's process sees
// its line: each new pseudo-terminal is bound over it, on top of the one
// before, and while the line is unplugged an empty file of ours covers it,
// so that the path never shows the machine's own device. The process must
// have entered a private mount namespace (fixed_path.h).
#ifndef SIMLINE_PATH_COVER_H
#define SIMLINE_PATH_COVER_H

#include <string>
#include <utility>

namespace simline {

class PathCover {
public:
    // fixed_path "": no fixed path, and both calls below do nothing.
    explicit PathCover(std::string fixed_path) : path_(std::move(fixed_path)) {}

    // Binds the device over the fixed path and verifies the bind: 0, or -1
    // with *error saying why.
    int show(const std::string& device, std::string* error) const;
    // Covers the fixed path before the device goes away: a closed
    // terminal's node vanishes, and nothing could be bound over it later,
    // while lifting the bind would show the machine's own device. Opening
    // the path then gives a file that is no terminal, as an absent line
    // should.
    void cover() const;

private:
    const std::string path_;
};

}  // namespace simline

#endif
