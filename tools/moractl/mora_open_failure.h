// SPDX-License-Identifier: MIT
// Why mora_init failed, told apart from the tool's side for the platform
// tools and the platform service: the library answers one status for
// several causes (MORA_ERR_OPEN_FAILED for a missing device as for a
// controller another program holds), and only the user can act on the
// cause.
#ifndef MORA_OPEN_FAILURE_H
#define MORA_OPEN_FAILURE_H

#include <string>

namespace moracli {

// What a user can act on, or "" when there is nothing to add:
//  - "another program holds the system controller ...": another process
//    has a session (it owns one of the library's lock files, as
//    libmora(3) names them) or holds the controller's line;
//  - what is wrong with the line /dev/ttyS0 (missing, no access, not a
//    serial line);
//  - that the controller did not answer on it, or not as a controller.
// Call it once this process's own session is closed (mora_deinit): the
// probe would take this process's locks for another's.
std::string open_failure_reason(int rc);

// The same with the lock files and the line at other paths, for tests.
std::string open_failure_reason(int rc, const std::string& lock_folder, const std::string& device);

}  // namespace moracli

#endif
