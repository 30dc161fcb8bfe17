// SPDX-License-Identifier: MIT
// The daemon's signals as a descriptor to poll beside its sockets:
// SIGTERM and SIGINT ask it to stop, SIGHUP to reload its configuration,
// SIGCHLD that a program it started has ended. The signals are blocked in
// the calling thread (call it before starting any thread, so every thread
// inherits the mask) and read from a signalfd.
#ifndef SERVICES_COMMON_SIGNALS_H
#define SERVICES_COMMON_SIGNALS_H

#include <csignal>
#include <initializer_list>

namespace svc {

class SignalFd {
public:
    // -1 from fd() when the descriptor cannot be made.
    explicit SignalFd(std::initializer_list<int> signals = {SIGTERM, SIGINT, SIGHUP});
    ~SignalFd();
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;

    int fd() const { return fd_; }
    // The next pending signal's number, 0 when none is pending.
    int take();
    // Restores the mask of the thread that made it, for a child about to
    // exec (call between fork and exec).
    void unblock_for_child() const;

private:
    int fd_ = -1;
    sigset_t set_;
};

}  // namespace svc

#endif
