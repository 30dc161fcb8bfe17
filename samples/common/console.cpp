// SPDX-License-Identifier: MIT
#include "console.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace demo {

namespace {

bool ended = false;

// Reads one line into buf (NUL-terminated, newline removed) and discards
// whatever of the line does not fit. Returns false at end of input with
// nothing read.
bool read_line(char* buf, size_t size) {
    std::fflush(stdout);
    buf[0] = '\0';
    if (ended)
        return false;
    if (!std::fgets(buf, static_cast<int>(size), stdin)) {
        ended = true;
        buf[0] = '\0';
        return false;
    }
    size_t len = std::strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') {
        buf[len - 1] = '\0';
        return true;
    }
    // Line longer than the buffer, or last line without a newline.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    if (c == EOF)
        ended = true;
    return true;
}

// Skips leading white space and reports whether a signed decimal number
// starts there (as scanf's %d or %u would accept it).
const char* number_start(const char* s) {
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
    return std::isdigit(static_cast<unsigned char>(*digits)) ? s : nullptr;
}

}  // namespace

int read_choice() {
    char line[256];
    if (!read_line(line, sizeof line))
        return -1;
    const char* s = number_start(line);
    if (!s)
        return -1;
    errno = 0;
    long value = std::strtol(s, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return -1;
    return static_cast<int>(value);
}

bool read_unsigned(unsigned long* value) {
    char line[256];
    if (!read_line(line, sizeof line))
        return false;
    const char* s = number_start(line);
    if (!s || *s == '-')
        return false;
    errno = 0;
    *value = std::strtoul(s, nullptr, 10);
    return true;  // ERANGE leaves ULONG_MAX, which every range check refuses
}

void wait_enter() {
    std::fflush(stdout);
    if (ended)
        return;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    if (c == EOF)
        ended = true;
}

void press_enter() {
    std::printf("\nPress ENTER to continue. ");
    wait_enter();
}

bool input_ended() { return ended; }

void clear_screen() {
    std::fflush(stdout);
    if (isatty(STDOUT_FILENO)) {
        int rc = std::system("clear");
        (void)rc;  // a missing "clear" only leaves the old screen in place
    }
}

void report_failure(const char* function, int code) {
    std::printf("%s fail. error code=0x%08x\n", function, static_cast<unsigned>(code));
    std::fflush(stdout);
}

void print_menu(const char* const* items, int count) {
    std::printf("0) exit\n");
    for (int i = 0; i < count; ++i)
        std::printf("%d) %s\n", i + 1, items[i]);
    std::printf("\nEnter your choice: ");
    std::fflush(stdout);
}

bool take_device_path(char* path, size_t size, int argc, char** argv, const char* program,
                      const char* device) {
    if (argc < 2)
        return true;
    if (std::strlen(argv[1]) >= size) {
        std::fprintf(stderr, "Usage: %s [path]\n  path: %s, at most %zu characters (default %s)\n", program,
                     device, size - 1, path);
        return false;
    }
    std::strcpy(path, argv[1]);
    return true;
}

}  // namespace demo
