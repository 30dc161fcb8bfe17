// SPDX-License-Identifier: MIT
// Why a device path cannot serve as a serial line, as far as the file
// system tells, for the failure messages of the tools and sample programs.
#ifndef TELK_TOOLS_DEVICE_PROBLEM_H
#define TELK_TOOLS_DEVICE_PROBLEM_H

#include <string>

namespace telkmsg {

// "there is no PATH", "no permission to read and write PATH (...)", "PATH
// is not a serial line", "nothing accepts connections on the socket PATH",
// or "" when the path looks like a device this process may open. Nothing
// at the path is opened.
std::string device_problem(const std::string& path);

}  // namespace telkmsg

#endif
