// The shipped library in a process without the right to do port I/O: the
// backend refuses, every hardware call of the session answers
// MORA_ERR_API_MODE, and the calls that need no hardware still answer.
//
// The library is only ever called from a child process that has given up
// root (or never had it) and checked that it holds no raw-I/O capability, so
// the processor's port instructions can never run on this machine.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixed_files.h"
#include "mora.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kCapSysRawio = 17;

std::string status_field(const std::string& name)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(name.size() + 1);
    return "";
}

// True when raising the I/O privilege level must fail: no raw-I/O
// capability, or a user namespace of our own (whose capabilities do not
// reach the machine's).
bool port_io_impossible()
{
    std::ifstream map("/proc/self/uid_map");
    std::string first, second, length;
    map >> first >> second >> length;
    const bool machine_namespace = first == "0" && second == "0" && length == "4294967295";
    const unsigned long long effective = std::stoull(status_field("CapEff"), nullptr, 16);
    return !machine_namespace || (effective & (1ULL << kCapSysRawio)) == 0;
}

int drop_root()
{
    if (geteuid() != 0)
        return 0;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        return -1;
    return 0;
}

// The child's checks, as an exit status: 0 all held, otherwise the step.
int run_unprivileged()
{
    if (drop_root() != 0 || geteuid() == 0 || !port_io_impossible())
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
    mora_deinit();
    return 0;
}

TEST(UnprivilegedLibrary, HardwareCallsAnswerApiModeAllSession)
{
    std::string why;
    if (FixedFiles::get(&why) == nullptr)
        GTEST_SKIP() << why;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(run_unprivileged());
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: privileges not given up, 3: no session, 4: a hardware call "
                                         "answered, 5: input count, 6: storage size, 7: storage read";
}

}  // namespace
