// SPDX-License-Identifier: MIT
// Test support for the platform-control library: the fixed device
// /dev/ttyS0 reached only inside the test program's private mount
// namespace, with a pseudo-terminal of the test's choosing bound over it.
//
// Programs built with mora_add_test() get a main() that enters the
// namespace before any thread starts, with private /tmp and /dev/shm so
// that the library's fixed lock names meet no other program's. Tests that open the library call
// bind_ttyS0() first; it refuses (and the test must stop) unless the bind
// is verified, so that no test ever reaches the machine's own serial port.
#ifndef TESTS_MORA_LINE_H
#define TESTS_MORA_LINE_H

#include <gtest/gtest.h>

#include <string>

namespace mora_test {

// True once main() entered the private mount namespace.
bool in_private_namespace();
// Why it could not, for skip messages.
const std::string& namespace_problem();

// Binds device (a pseudo-terminal's slave path) over /dev/ttyS0 and checks
// that /dev/ttyS0 now is that device.
::testing::AssertionResult bind_ttyS0(const std::string& device);
// Removes the binds made by bind_ttyS0().
void unbind_ttyS0();

}  // namespace mora_test

// In a test or SetUp(): skips when there is no private namespace, fails
// unless the device is bound over /dev/ttyS0.
#define MORA_BIND_TTYS0(device)                                                              \
    do {                                                                                     \
        if (!mora_test::in_private_namespace())                                              \
            GTEST_SKIP() << "no private mount namespace: " << mora_test::namespace_problem(); \
        ASSERT_TRUE(mora_test::bind_ttyS0(device));                                          \
    } while (0)

#endif
