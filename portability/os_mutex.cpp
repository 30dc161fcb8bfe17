// SPDX-License-Identifier: MIT
#include "os_mutex.h"

#include "deadline.h"
#include "handoff_gate.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

struct OSMutex::OSMutexImpl {
    bool existed = false;
    bool named = false;
    pthread_mutex_t mutex;
    // Named lock: tells whether the name was in use (exist()); it is the lock
    // itself only when no lock file is usable.
    sem_t* semaphore = SEM_FAILED;
    char name[256] = {};
    // Named lock: the lock file, kept open by every process that uses the
    // name (-1 when none is usable).
    int lock_fd = -1;
    char lock_path[256] = {};
    bool owner = false;
    // Orders the threads of this process before the file lock, which does
    // not tell them apart; handed on to a waiting thread, so that none is
    // starved.
    portability::HandoffGate local;
    std::atomic<bool> held{false};
};

namespace {

// The lock path "/tmp/.<name>-lock" must fit lock_path.
constexpr size_t max_name_length = 244;

// Bytes of the lock file, each locked on its own (open-file-description
// locks: released by the kernel when the process ends, however it ends).
//  owner byte: write-locked by the owner of the name;
//  hold byte:  write-locked while the lock is held;
//  user byte:  read-locked by every user of the name; the last user to leave
//              gets it write-locked and removes the names.
constexpr off_t owner_byte = 0;
constexpr off_t hold_byte = 1;
constexpr off_t user_byte = 2;

// Longest pause between two attempts of a timed wait for the hold byte.
constexpr long max_retry_ns = 8 * 1000000L;

// A name becomes both a file name under /tmp and a semaphore name: it must be
// one non-empty path component that fits the records.
bool valid_lock_name(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    if (strnlen(name, max_name_length + 1) > max_name_length)
        return false;
    return strchr(name, '/') == nullptr;
}

// Sets (F_WRLCK, F_RDLCK) or clears (F_UNLCK) the lock on one byte; waits
// for it when wait is set. True on success.
bool byte_lock(int fd, short type, off_t byte, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    while ((rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// Opens the lock file for reading and writing, never through a symbolic
// link, and never blocking on a FIFO someone planted at the path. A new file
// is made readable and writable for every process that uses the name,
// whatever the umask. Returns the descriptor or -1.
int open_lock_file(const char* path)
{
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fchmod(fd, 0666);
        return fd;
    }
    if (errno != EEXIST)
        return -1;

    fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("open O_WRONLY fail\n");
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True while the descriptor's file is still the one named by path; a file
// the last user removed excludes nobody who opens the name afterwards.
bool still_linked(int fd, const char* path)
{
    struct stat by_fd, by_path;
    return fstat(fd, &by_fd) == 0 && lstat(path, &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Joins the users of the name: opens the lock file and read-locks its user
// byte, on the file the path names at that moment. Returns the descriptor,
// or -1 when no lock file is usable.
int join_users(const char* path)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open_lock_file(path);
        if (fd < 0)
            return -1;
        // Waits only while a departing last user removes the names.
        if (!byte_lock(fd, F_RDLCK, user_byte, true)) {
            ::close(fd);
            return -1;
        }
        if (still_linked(fd, path))
            return fd;
        // The last user removed the file between our open and our lock.
        ::close(fd);
    }
    return -1;
}

// Creates the semaphore with count 1, or opens the existing one (existed).
// A new semaphore is made usable by every process that uses the name,
// whatever the creator's umask: a semaphore left by root with mode 0755
// would make every later mora_init of an ordinary user fail.
sem_t* open_semaphore(const char* name, bool& existed)
{
    sem_t* s = sem_open(name, O_CREAT | O_EXCL, 0777, 1);
    if (s != SEM_FAILED) {
        // The C library keeps a named semaphore as /dev/shm/sem.<name>.
        const char* bare = name;
        while (*bare == '/')
            ++bare;
        char path[300];
        std::snprintf(path, sizeof path, "/dev/shm/sem.%s", bare);
        chmod(path, 0666);
    }
    if (s == SEM_FAILED && errno == EEXIST) {
        existed = true;
        s = sem_open(name, 0);
    }
    if (s == SEM_FAILED)
        perror("sem_open fail:");
    return s;
}

// Leaves the users of the name; the last one removes the lock file and the
// semaphore name, so that the next process starts afresh. Turning the read
// lock into a write lock succeeds only when nobody else holds a read lock,
// and is refused without giving up ours.
void leave_users(OSMutex::OSMutexImpl* rec)
{
    if (rec->lock_fd < 0)
        return;
    if (byte_lock(rec->lock_fd, F_WRLCK, user_byte, false) && still_linked(rec->lock_fd, rec->lock_path)) {
        sem_unlink(rec->name);
        unlink(rec->lock_path);
    }
    ::close(rec->lock_fd);  // releases every lock of this descriptor
    rec->lock_fd = -1;
}

int result_of_timed_wait(int rc)
{
    if (rc == 0)
        return 0;
    return rc == ETIMEDOUT ? -2 : -3;
}

bool passed(const timespec& deadline)
{
    timespec now{};
    clock_gettime(portability::deadline_clock, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Sleeps the smaller of step and the time left; doubles step up to its cap.
void pause_until(const timespec& deadline, long& step_ns)
{
    timespec now{};
    clock_gettime(portability::deadline_clock, &now);
    long left = (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
    long ns = left < step_ns ? left : step_ns;
    if (ns > 0) {
        timespec t{0, ns};
        nanosleep(&t, nullptr);
    }
    step_ns = step_ns * 2 > max_retry_ns ? max_retry_ns : step_ns * 2;
}

}  // namespace

OSMutex::OSMutex() : impl(new OSMutexImpl)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&impl->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

OSMutex::OSMutex(const char* name) : impl(nullptr)
{
    if (!valid_lock_name(name))
        throw -1;

    OSMutexImpl* rec = new OSMutexImpl;
    snprintf(rec->name, sizeof rec->name, "%s", name);
    snprintf(rec->lock_path, sizeof rec->lock_path, "/tmp/.%s-lock", name);

    rec->lock_fd = join_users(rec->lock_path);
    rec->owner = rec->lock_fd >= 0 && byte_lock(rec->lock_fd, F_WRLCK, owner_byte, false);
    // The owner clears a semaphore a crashed earlier owner may have left
    // behind, so that the name starts afresh.
    if (rec->owner)
        sem_unlink(rec->name);

    rec->semaphore = open_semaphore(rec->name, rec->existed);
    if (rec->semaphore == SEM_FAILED) {
        if (rec->semaphore != SEM_FAILED)
            sem_close(rec->semaphore);
        leave_users(rec);
        delete rec;
        throw -1;
    }
    rec->named = true;
    impl = rec;
}

OSMutex::~OSMutex()
{
    if (!impl->named) {
        pthread_mutex_destroy(&impl->mutex);
    } else {
        sem_close(impl->semaphore);
        leave_users(impl);
    }
    delete impl;
}

// Another live process had the name open first: either the semaphore
// already existed, or another process owns the lock file.
bool OSMutex::exist()
{
    return impl->named && !impl->owner && (impl->existed || impl->lock_fd >= 0);
}

int OSMutex::lock()
{
    if (!impl->named)
        return pthread_mutex_lock(&impl->mutex);
    if (impl->lock_fd < 0) {
        int rc;
        while ((rc = sem_wait(impl->semaphore)) != 0 && errno == EINTR) {
        }
        return rc;
    }
    impl->local.enter();
    if (!byte_lock(impl->lock_fd, F_WRLCK, hold_byte, true)) {
        impl->local.leave();
        return -1;
    }
    impl->held = true;
    return 0;
}

int OSMutex::unlock()
{
    if (!impl->named)
        return pthread_mutex_unlock(&impl->mutex);
    if (impl->lock_fd < 0)
        return sem_post(impl->semaphore);
    // Releasing a lock nobody holds would let two threads in at once.
    if (!impl->held.exchange(false))
        return -1;
    byte_lock(impl->lock_fd, F_UNLCK, hold_byte, false);
    impl->local.leave();
    return 0;
}

int OSMutex::timed_lock(unsigned long ms)
{
    const timespec deadline = portability::deadline_after_ms(ms);
    if (!impl->named)
        return result_of_timed_wait(portability::mutex_lock_until(&impl->mutex, deadline));
    if (impl->lock_fd < 0)
        return result_of_timed_wait(portability::semaphore_wait_until(impl->semaphore, deadline));

    int rc = impl->local.enter_until(deadline);
    if (rc != 0)
        return result_of_timed_wait(rc);
    // The kernel cannot wait for a file lock with a deadline: try, pause
    // briefly, try again.
    long step_ns = 1000000L;
    for (;;) {
        if (byte_lock(impl->lock_fd, F_WRLCK, hold_byte, false)) {
            impl->held = true;
            return 0;
        }
        if (errno != EAGAIN && errno != EACCES) {
            impl->local.leave();
            return -3;
        }
        if (passed(deadline)) {
            impl->local.leave();
            return -2;
        }
        pause_until(deadline, step_ns);
    }
}

MutexGuard::MutexGuard(OSMutex& m) : timed_out(false), mutex(m), acquired(m.lock() == 0)
{
}

MutexGuard::MutexGuard(OSMutex& m, unsigned long ms) : timed_out(false), mutex(m), acquired(false)
{
    const int rc = m.timed_lock(ms);
    acquired = rc == 0;
    timed_out = rc == -2;
}

MutexGuard::~MutexGuard()
{
    if (acquired)
        mutex.unlock();
}
