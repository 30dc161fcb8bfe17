// SPDX-License-Identifier: MIT
// The shipped library in a process without the right to do port I/O: the
// backend refuses, every hardware call of the session answers
// MORA_ERR_API_MODE, and the calls that need no hardware still answer
// (the serial number helper among them, by its plain C name).
//
// The library is only ever called from a child process that has given up
// root (or never had it) and checked that it holds no raw-I/O capability, so
// the processor's port instructions can never run on this machine.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fixed_files.h"
#include "mora.h"
#include "unprivileged.h"

namespace {

// The child's checks, as an exit status: 0 all held, otherwise the step.
int run_unprivileged()
{
    if (!unprivileged::give_up_port_io())
        return 2;
    mora_init();
    if (mora_api_mode != 0)
        return 3;
    char level = 0, count = 0;
    for (int call = 0; call < 3; ++call)
        if (mora_dio_read_input(MORA_DIO_PIN_0, &level) != MORA_ERR_API_MODE)
            return 4;
    if (mora_dio_get_input_number(&count) != MORA_OK || count != 4)
        return 5;
    unsigned int size = 0;
    if (mora_storage_get_size(&size) != MORA_OK || size != 256)
        return 6;
    unsigned char value;
    if (mora_storage_read_byte(0, &value) != MORA_ERR_API_MODE)
        return 7;
    char serial[512];
    if (get_wmi_bios_serial_number(serial) != 0 || std::string(serial) != "SN-77\n")
        return 8;
    mora_deinit();
    return 0;
}

TEST(UnprivilegedLibrary, HardwareCallsAnswerApiModeAllSession)
{
    std::string why;
    FixedFiles* files = FixedFiles::get(&why);
    if (files == nullptr)
        GTEST_SKIP() << why;
    files->set_serial("SN-77\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(run_unprivileged());
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: privileges not given up, 3: no session, 4: a hardware call "
                                         "answered, 5: input count, 6: storage size, 7: storage read, 8: serial number";
}

}  // namespace
