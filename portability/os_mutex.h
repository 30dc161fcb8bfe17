// SPDX-License-Identifier: MIT
// OSMutex: a lock, either private to the process (recursive) or shared by
// name between processes (a lock file under /tmp, beside a named semaphore
// of the same name that other programs on the box open).
// A named lock excludes through locks on bytes of its lock file, which the
// kernel releases when a process ends however it ends: a holder that dies
// frees the lock, and the first process that opened the name may leave
// while others still use it.
// MutexGuard: holds an OSMutex for the lifetime of a scope.
#ifndef PORTABILITY_OS_MUTEX_H
#define PORTABILITY_OS_MUTEX_H

class OSMutex {
public:
    // Process-private mutex of the recursive type.
    OSMutex();
    // Named, process-wide lock. The first live process to open a name owns it
    // and clears whatever a crashed earlier owner left behind; the last one
    // to close it removes the lock file and the semaphore. Not recursive.
    //
    // Only the peers may take the lock: the lock file and the semaphore are
    // made with mode 0660 and the group of peers_device (the device whose
    // users the lock serves; without one, this process's group), and an
    // existing lock file is used only when it is a regular file with one
    // name, owned by root, by this process's user or by the peers' group,
    // and closed to every other user.
    //
    // Throws int -1, leaving nothing behind, when the lock file cannot be
    // made or is refused (a link, directory or FIFO at its path, a read-only
    // /tmp, a file of somebody else; the reason goes to standard error), or
    // when no semaphore can be opened.
    explicit OSMutex(const char* name);
    OSMutex(const char* name, const char* peers_device);
    ~OSMutex();

    OSMutex(const OSMutex&) = delete;
    OSMutex& operator=(const OSMutex&) = delete;

    // True when another live process (or another opening in this one) owns
    // the name's lock file, so this object did not become the owner; always
    // false for a process-private mutex.
    bool exist();

    int lock();
    int unlock();
    // 0 acquired, -2 time-out, -3 other failure. The deadline is measured on
    // the monotonic clock, so setting the system clock does not change it.
    int timed_lock(unsigned long ms);

    struct OSMutexImpl;

private:
    OSMutexImpl* impl;
};

class MutexGuard {
public:
    explicit MutexGuard(OSMutex& m);
    // Waits at most ms milliseconds. The guarded code runs either way; callers
    // that must not proceed without the lock test timed_out.
    MutexGuard(OSMutex& m, unsigned long ms);
    ~MutexGuard();

    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    // True when the guard holds the lock (false after a time-out or a
    // failure).
    bool held() const { return acquired; }

    bool timed_out;

private:
    OSMutex& mutex;
    bool acquired;
};

#endif
