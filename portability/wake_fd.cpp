// SPDX-License-Identifier: MIT
#include "wake_fd.h"

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeFd::wake()
{
    if (fd_ < 0)
        return;
    // The counter is far from its limit, so the write only fails when the
    // descriptor is gone; a pending wake-up would stand for this one anyway.
    const uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) < 0) {
    }
}

bool WakeFd::drain()
{
    uint64_t count = 0;
    return fd_ >= 0 && ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool WakeFd::wait(unsigned long ms)
{
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(ms));
    return drain();
}
