// SPDX-License-Identifier: MIT
// The fixed paths the platform library opens, shown with files of the test's
// own inside a private mount namespace: a pseudo-terminal at /dev/ttyS0
// (nobody answers on it, so a session opens without a ready controller), a
// file at /dev/cpu/0/msr holding the processor's thermal status register,
// and the DMI product serial file.
//
// Set up once per process by the first fixture that asks, inside the private
// mount namespace the tests' main() entered (tests/support/mora_line.h). Where a fixed file's directory does not exist, the
// nearest existing directory above it (never a top-level one such as /dev)
// is shown with a directory of ours; what is bound is always checked before
// the library can open the path.
#ifndef TESTS_BOARD_FIXED_FILES_H
#define TESTS_BOARD_FIXED_FILES_H

#include <cstdint>
#include <string>

class FixedFiles {
public:
    // Null with *why set when the namespace or a bind could not be made.
    static FixedFiles* get(std::string* why);

    // False on a machine without /dev/cpu: the MSR device is then missing
    // and the calls below do nothing.
    bool has_msr() const { return !msr.empty(); }
    // The MSR device with the low word of MSR 0x19C, missing, or too short
    // to hold the register.
    void set_msr(uint32_t thermal_status_low);
    void remove_msr();
    void truncate_msr();
    // The product serial file with this text, or missing.
    void set_serial(const std::string& text);
    void remove_serial();

private:
    FixedFiles() = default;
    int set_up(std::string* why);

    int pty_master = -1;
    std::string msr;     // our file shown at /dev/cpu/0/msr
    std::string serial;  // our file shown at the DMI serial path
};

#endif
