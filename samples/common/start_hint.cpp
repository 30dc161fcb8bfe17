// SPDX-License-Identifier: MIT
#include "start_hint.h"

#include <cstdio>
#include <string>

#include "device_problem.h"

namespace demo {

namespace {

// Turns the status of a failed opening call into one printed line: the first table row with that
// code supplies either a template to fill in or advice to put behind a description of the device.
void replace_all(std::string& text, const std::string& token, const std::string& by) {
    // The search resumes behind the inserted text, so a replacement that contains the token is not
    // expanded again and the loop ends.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
}

}  // namespace

void explain_start_failure(const StartHint* hints, size_t count, uint32_t code, const char* path,
                           const char* program) {
    for (size_t i = 0; i < count; ++i) {
        if (hints[i].code != code)
            continue;
        std::string text;
        if (hints[i].hint) {
            text = hints[i].hint;
            replace_all(text, "{path}", path);
            replace_all(text, "{program}", program);
        } else {
            text = telkmsg::device_problem(path);
            text = (text.empty() ? std::string(path) + " could not be opened as a serial line" : text) + "; " +
                   hints[i].advice;
        }
        std::printf("%s: %s\n", hints[i].name, text.c_str());
        return;
    }
}

}  // namespace demo
