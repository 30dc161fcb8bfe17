// SPDX-License-Identifier: MIT
#include "signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <pthread.h>

namespace svc {

// Blocks the given signals in the calling thread and queues them on a signalfd, which take()
// empties one at a time; blocking comes first, so none takes its default action in between.
SignalFd::SignalFd(std::initializer_list<int> signals) {
    sigemptyset(&set_);
    for (int s : signals) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
}

SignalFd::~SignalFd() {
    if (fd_ >= 0) ::close(fd_);
}

int SignalFd::take() {
    signalfd_siginfo info;
    // The descriptor is non-blocking, so an empty queue fails the read and ends a caller's loop
    // with 0.
    if (fd_ < 0 || ::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

void SignalFd::unblock_for_child() const { sigprocmask(SIG_UNBLOCK, &set_, nullptr); }

}  // namespace svc
