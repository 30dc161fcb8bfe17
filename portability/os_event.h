// SPDX-License-Identifier: MIT
// OSEvent: a one-shot signal on a condition variable, either owned or
// wrapping an application's OSEventHandle.
#ifndef PORTABILITY_OS_EVENT_H
#define PORTABILITY_OS_EVENT_H

class OSEvent {
public:
    // Owned condition variable and recursive mutex, not signalled.
    OSEvent();
    // Same as OSEvent(); the name is not used.
    explicit OSEvent(const char* name);
    // Wraps the caller's OSEventHandle (copies its two pointers); not owned.
    explicit OSEvent(void* handle);
    ~OSEvent();

    OSEvent(const OSEvent&) = delete;
    OSEvent& operator=(const OSEvent&) = delete;

    // Sets the signalled flag and broadcasts under the event's mutex.
    int send();
    // Waits until signalled, then consumes the signal.
    int wait();
    // 0 signalled (consumed), -2 deadline passed, -3 other failure. The
    // deadline is measured on the monotonic clock.
    int timed_wait(unsigned long ms);
    // Writes the cond and mutex pointers into the OSEventHandle at out.
    int get_event_handle(void* out);

    struct OSEventImpl;

private:
    OSEventImpl* impl;
};

#endif
