// SPDX-License-Identifier: MIT
// The platform library's own session for its fuzz targets, on a
// pseudo-terminal of the target's own: the process enters a private mount
// namespace (with private /tmp and /dev/shm for the library's lock names),
// binds the pseudo-terminal over /dev/ttyS0 and verifies the bind, and a
// controller thread answers the start-up exchanges, so that mora_init()
// opens the link exactly as it does on the box. What the controller thread
// answers afterwards is the target's choice. Nothing reaches the machine's
// own serial line: without a verified bind the target aborts.
#ifndef TESTS_FUZZ_MORA_FUZZ_LINE_H
#define TESTS_FUZZ_MORA_FUZZ_LINE_H

#include <string>
#include <vector>

#include "at_commander.h"

namespace mora_fuzz {

// Opens the session once per process (aborts when it cannot); the
// commander of the open session.
MORASerialPortATCommander& session();

// The controller thread answers the next commands with these lines (line
// feed added), the last one again for any further command; with none it
// reads commands and answers nothing.
void answer_with(const std::vector<std::string>& replies);
// Writes bytes to the library's side of the line, as the controller would.
void send(const std::string& bytes);

// Every status code the interface documents.
bool documented(int status);

}  // namespace mora_fuzz

#endif
