// SPDX-License-Identifier: MIT
// WakeFd: a descriptor a reader thread waits on beside its port, so that
// another thread can wake it at once (a command queued, a stop asked for)
// instead of the reader polling on a short time-out.
#ifndef PORTABILITY_WAKE_FD_H
#define PORTABILITY_WAKE_FD_H

class WakeFd {
public:
    // An eventfd, close-on-exec (a program the application starts never
    // inherits it) and non-blocking. When it cannot be made, fd() is -1,
    // wake() does nothing and the caller falls back to its time-outs.
    WakeFd();
    ~WakeFd();

    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    // For poll() beside the port: readable while a wake-up is pending.
    int fd() const { return fd_; }

    // Any thread. Wake-ups not yet consumed count as one.
    void wake();
    // Consumes the pending wake-ups; true if there was one.
    bool drain();
    // Waits up to ms for a wake-up and consumes it; true if woken.
    bool wait(unsigned long ms);

private:
    int fd_;
};

#endif
