#include "os_mutex.h"

#include "deadline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    sem_t* semaphore = SEM_FAILED;
    char name[256] = {};
    int lock_fd = -1;
    char lock_path[256] = {};
};

namespace {

// The lock path "/tmp/.<name>-lock" must fit lock_path.
constexpr size_t max_name_length = 244;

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

// Opens the lock file for writing, never through a symbolic link, and never
// blocking on a FIFO someone planted at the path. A new file is made writable
// for every process that uses the name, whatever the umask. Returns the
// descriptor or -1.
int open_lock_file(const char* path)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fchmod(fd, 0666);
        return fd;
    }
    if (errno != EEXIST)
        return -1;

    fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// True while the descriptor's file is still the one named by path; a
// departing owner removes its file, and a lock taken on the removed file
// would not exclude anyone who opens the name afterwards.
bool still_linked(int fd, const char* path)
{
    struct stat by_fd, by_path;
    return fstat(fd, &by_fd) == 0 && lstat(path, &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Tries to become the owner of the name: holds the whole lock file without
// waiting. Returns the owned descriptor, or -1 when another live process owns
// the name or no lock file is usable.
int acquire_ownership(const char* path)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open_lock_file(path);
        if (fd < 0)
            return -1;
        if (lockf(fd, F_TLOCK, 0) != 0) {
            ::close(fd);
            return -1;
        }
        if (still_linked(fd, path))
            return fd;
        // The previous owner removed the file between our open and our lock.
        ::close(fd);
    }
    return -1;
}

// Creates the semaphore with count 1, or opens the existing one (existed).
sem_t* open_semaphore(const char* name, bool& existed)
{
    sem_t* s = sem_open(name, O_CREAT | O_EXCL, 0777, 1);
    if (s == SEM_FAILED && errno == EEXIST) {
        existed = true;
        s = sem_open(name, 0);
    }
    if (s == SEM_FAILED)
        perror("sem_open fail:");
    return s;
}

int result_of_timed_wait(int rc)
{
    if (rc == 0)
        return 0;
    return rc == ETIMEDOUT ? -2 : -3;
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

    rec->lock_fd = acquire_ownership(rec->lock_path);
    // The owner clears a semaphore a crashed earlier owner may have left
    // held, so that the lock never stays taken by a dead process.
    if (rec->lock_fd >= 0)
        sem_unlink(rec->name);

    rec->semaphore = open_semaphore(rec->name, rec->existed);
    if (rec->semaphore == SEM_FAILED) {
        if (rec->lock_fd >= 0) {
            unlink(rec->lock_path);
            ::close(rec->lock_fd);
        }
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
        if (impl->lock_fd >= 0) {
            // Remove the names before giving up the file lock, so that a
            // process opening the name afterwards starts afresh.
            sem_unlink(impl->name);
            unlink(impl->lock_path);
            lockf(impl->lock_fd, F_ULOCK, 0);
            ::close(impl->lock_fd);
        }
    }
    delete impl;
}

bool OSMutex::exist()
{
    return impl->named && impl->existed;
}

int OSMutex::lock()
{
    if (!impl->named)
        return pthread_mutex_lock(&impl->mutex);
    int rc;
    while ((rc = sem_wait(impl->semaphore)) != 0 && errno == EINTR) {
    }
    return rc;
}

int OSMutex::unlock()
{
    if (!impl->named)
        return pthread_mutex_unlock(&impl->mutex);
    return sem_post(impl->semaphore);
}

int OSMutex::timed_lock(unsigned long ms)
{
    const timespec deadline = portability::deadline_after_ms(ms);
    const int rc = impl->named ? portability::semaphore_wait_until(impl->semaphore, deadline)
                               : portability::mutex_lock_until(&impl->mutex, deadline);
    return result_of_timed_wait(rc);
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
