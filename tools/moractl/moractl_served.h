// SPDX-License-Identifier: MIT
// moractl through the platform service: the command line goes to morad's
// socket as one JSON request (morad(8) documents the protocol), and what
// morad answers is printed as moractl would have printed it.
#ifndef MORACTL_SERVED_H
#define MORACTL_SERVED_H

#include <string>
#include <vector>

namespace moractl {

constexpr const char* kServiceSocket = "/run/morad/morad.sock";

// The exit status of the command line run through the service at `socket`,
// or -1 when no service answers there and moractl is to open the
// controller itself. A socket named on the command line (given) must
// answer; one that refuses this user is reported, not bypassed.
int through_service(const std::string& socket, bool given, const std::vector<std::string>& args);

}  // namespace moractl

#endif
