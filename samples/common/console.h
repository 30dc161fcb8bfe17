// SPDX-License-Identifier: MIT
// Console input and output shared by the sample programs.
//
// Input is read a line at a time: a menu choice or a number is taken from
// the start of the line and the rest of the line is discarded. Once standard
// input has ended every read reports "no number" and input_ended() turns
// true, so a menu loop can leave through its normal shutdown instead of
// repeating forever.
#ifndef SAMPLES_CONSOLE_H
#define SAMPLES_CONSOLE_H

#include <cstddef>

namespace demo {

// Reads a line and returns the decimal integer at its start, or -1 when the
// line holds no number (or one outside the range of int).
int read_choice();

// Reads a line and stores the unsigned decimal number at its start in
// *value. Returns false when the line holds no number or a negative one;
// numbers too large for unsigned long are stored as its maximum.
bool read_unsigned(unsigned long* value);

// Reads and discards input up to and including the next newline.
void wait_enter();

// Prints "\nPress ENTER to continue. " and waits for Enter.
void press_enter();

// True once standard input has reached its end (or failed).
bool input_ended();

// Clears the screen with the "clear" command, only when standard output is
// a terminal: redirected output keeps no escape sequences.
void clear_screen();

// Prints "<function> fail. error code=0x%08x\n".
void report_failure(const char* function, int code);

// Prints the menu: "0) exit", the numbered items from 1, and the prompt.
void print_menu(const char* const* items, int count);

// Takes the device path from argv[1], if present (further arguments are
// ignored), into path, a buffer of size bytes that holds the default. A
// path that does not fit is refused with the usage text on standard error
// (device: what the device is; the default is the buffer's text); returns
// false then.
bool take_device_path(char* path, size_t size, int argc, char** argv, const char* program,
                      const char* device);

}  // namespace demo

#endif
