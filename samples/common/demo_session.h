// SPDX-License-Identifier: MIT
// Opening and closing the vehicle-bus library the way both sample programs
// do: device path from the command line, telk_init, the two version texts,
// the application's event handle, and the closing telk_deinit.
#ifndef SAMPLES_DEMO_SESSION_H
#define SAMPLES_DEMO_SESSION_H

#include "os_event_handle.h"

namespace demo {

constexpr int kExitFailure = 255;

struct Session {
    char path[256] = "/dev/ttyA0";
    char library_version[24] = {};
    char firmware_version[16] = {};
};

// Takes the device path from argv[1], if present (further arguments are
// ignored). A path that does not fit the 256-byte buffer is refused with the
// usage text on standard error; returns false then.
bool take_path(Session* session, int argc, char** argv, const char* program);

// Prints "Open path:%s\n", opens the library and reads both versions. A
// failed telk_init or telk_get_version is reported (telk_init's status
// also by name, with what to check), the user is asked to press Enter, and
// false is returned (the caller exits with kExitFailure); a failed
// firmware read is reported and leaves the firmware text empty.
bool open_session(Session* session);

// Prints the three header lines.
void print_header(const Session& session);

// Creates the handle's condition variable (default attributes) and
// recursive mutex on the heap; they live until the process ends.
void make_event_handle(OSEventHandle* handle);

// telk_deinit; on failure reports it, waits for Enter and returns
// kExitFailure, otherwise 0. The program's exit status.
int close_session();

}  // namespace demo

#endif
