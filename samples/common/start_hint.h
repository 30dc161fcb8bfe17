// SPDX-License-Identifier: MIT
// What a sample program adds to its failed start: the status by name and
// what the user can check, with the path they gave. The program's own
// failure line ("telk_init fail. error code=0x...") stays as it is; this
// line follows it.
#ifndef SAMPLES_START_HINT_H
#define SAMPLES_START_HINT_H

#include <cstddef>
#include <cstdint>

namespace demo {

// One status a library's opening call may answer. In hint, "{path}" stands
// for the path given and "{program}" for the program as invoked; a null
// hint says what is wrong with the device at the path
// (telkmsg::device_problem), followed by "; " and advice.
struct StartHint {
    uint32_t code;
    const char* name;
    const char* hint;
    const char* advice;
};

// Prints "NAME: hint\n" for the row of code; nothing for a code without one.
void explain_start_failure(const StartHint* hints, size_t count, uint32_t code, const char* path,
                           const char* program);

}  // namespace demo

#endif
