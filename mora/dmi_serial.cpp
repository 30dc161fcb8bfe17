// SPDX-License-Identifier: MIT
// Product serial number from the DMI tables, through sysfs.
#include "mora.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

const char kSerialFile[] = "/sys/devices/virtual/dmi/id/product_serial";
// One byte is held back for the terminator, so at most 511 bytes of text are taken.
constexpr size_t kSerialBuffer = 512;

}  // namespace

int get_wmi_bios_serial_number(char* serial)
{
    if (serial == nullptr)
        return -1;
    const int fd = ::open(kSerialFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[kSerialBuffer] = {};
    const ssize_t n = ::read(fd, text, kSerialBuffer - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    // Copies one zero byte beyond the text: 8 bytes read means 9 copied, and a full read of 511
    // fills the caller's 512 exactly.
    std::memcpy(serial, text, size_t(n) + 1);
    return 0;
}
