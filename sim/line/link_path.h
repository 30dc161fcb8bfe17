// SPDX-License-Identifier: MIT
// A stable path to a simulator's pseudo-terminal: a symbolic link that is
// re-pointed at each new pseudo-terminal and removed with it.
//
// The link only ever replaces what this simulator made: a path that exists
// and is anything but a symbolic link left by a simulator (one that names a
// pseudo-terminal that is gone) is refused, so a mistyped --link never
// replaces or deletes a user's file, and two simulators never share a path.
#ifndef SIMLINE_LINK_PATH_H
#define SIMLINE_LINK_PATH_H

#include <string>

namespace simline {

class LinkPath {
public:
    LinkPath() = default;
    explicit LinkPath(std::string path) : link(std::move(path)) {}
    ~LinkPath() { remove(); }
    LinkPath(const LinkPath&) = delete;
    LinkPath& operator=(const LinkPath&) = delete;

    bool empty() const { return link.empty(); }
    const std::string& path() const { return link; }

    // Points the link at `target` (atomically: a temporary link renamed over
    // it). 0, or -1 with *why (if given) saying what is in the way.
    int point(const std::string& target, std::string* why = nullptr);
    // Removes the link while it still names our last target.
    void remove();

private:
    bool ours_or_absent(std::string* why) const;

    std::string link;
    std::string target_now;  // what our link names; empty when none is made
};

}  // namespace simline

#endif
