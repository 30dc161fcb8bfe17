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
    // Named lock: kept under the name for the other programs that use it;
    // this library excludes through the lock file alone.
    sem_t* semaphore = SEM_FAILED;
    char name[256] = {};
    // Named lock: the lock file, kept open by every process that uses the
    // name.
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

// Opening a lock file that its last user is removing, or that its creator
// has not yet given to the peers, is tried again this often, this far apart.
constexpr int max_join_attempts = 20;
constexpr long join_pause_ns = 1000000L;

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

// Who may use a name: the owner of its files may be root or this process's
// user; any other owner must share the peers' group. Nobody else gets any
// access to them, since a read lock suffices to hold off a writer.
struct Peers {
    gid_t group;
};

// The group of the peers' device (the users allowed to reach what the lock
// guards), or this process's own group when there is none to look at.
Peers peers_of(const char* device)
{
    struct stat st;
    if (device != nullptr && stat(device, &st) == 0)
        return Peers{st.st_gid};
    return Peers{getegid()};
}

constexpr mode_t lock_mode = 0660;

bool trusted_owner(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

// Gives a file of the peers the group and mode every peer needs, where this
// process may change them (its own file, or any as root). Best effort: a
// peer outside the group keeps the file in its own.
void give_to_peers(int fd, const struct stat& st, const Peers& peers)
{
    if (st.st_uid != geteuid() && geteuid() != 0)
        return;
    if (st.st_gid != peers.group)
        (void)fchown(fd, (uid_t)-1, peers.group);
    if ((st.st_mode & 07777) != lock_mode)
        (void)fchmod(fd, lock_mode);
}

// Why the open file cannot serve as a lock file of the peers, or null when
// it can: a regular file with one name, belonging to the peers, closed to
// everybody else. A file anybody else planted at the path would let that
// user hold the lock (or a byte of it) and shut the peers out.
const char* unusable_lock_file(int fd, const Peers& peers)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return "cannot be examined";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_nlink > 1)
        return "has more than one name";
    if (!trusted_owner(st.st_uid) && st.st_gid != peers.group)
        return "belongs to a user outside the lock's group";
    give_to_peers(fd, st, peers);
    if (fstat(fd, &st) != 0 || (st.st_mode & 0007) != 0)
        return "open to every user";
    return nullptr;
}

enum class LockFile { usable, refused, retry };

// Opens the lock file for reading and writing, never through a symbolic
// link, and never blocking on a FIFO someone planted at the path. A new file
// starts closed to everybody but its creator and is then given to the peers.
LockFile open_lock_file(const char* path, const Peers& peers, int& fd, const char*& why)
{
    fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0)
            give_to_peers(fd, st, peers);
        return LockFile::usable;
    }
    if (errno != EEXIST) {
        why = strerror(errno);
        return LockFile::refused;
    }

    fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Gone again (its last user removed it), or a new one not yet given
        // to the peers by its creator.
        const int e = errno;
        why = strerror(e);
        return e == ENOENT || e == EACCES ? LockFile::retry : LockFile::refused;
    }
    why = unusable_lock_file(fd, peers);
    if (why == nullptr)
        return LockFile::usable;
    ::close(fd);
    fd = -1;
    return LockFile::retry;  // it may still be on its way to the peers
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
// or -1 when no lock file is usable, after saying why on standard error:
// without its lock file a name cannot exclude anybody.
int join_users(const char* path, const Peers& peers)
{
    const char* why = "removed again and again";
    for (int attempt = 0; attempt < max_join_attempts; ++attempt) {
        if (attempt > 0) {
            timespec pause{0, join_pause_ns};
            nanosleep(&pause, nullptr);
        }
        int fd = -1;
        const LockFile got = open_lock_file(path, peers, fd, why);
        if (got == LockFile::refused)
            break;
        if (got == LockFile::retry)
            continue;
        // Waits only while a departing last user removes the names.
        if (!byte_lock(fd, F_RDLCK, user_byte, true)) {
            why = strerror(errno);
            ::close(fd);
            break;
        }
        if (still_linked(fd, path))
            return fd;
        // The last user removed the file between our open and our lock.
        ::close(fd);
    }
    fprintf(stderr, "lock file %s: %s\n", path, why);
    return -1;
}

// Creates the semaphore with count 1, or opens the existing one (existed).
// A new semaphore is given to the peers like the lock file, whatever the
// creator's umask: the users of the name share it, nobody else may touch it.
sem_t* open_semaphore(const char* name, const Peers& peers, bool& existed)
{
    sem_t* s = sem_open(name, O_CREAT | O_EXCL, lock_mode, 1);
    if (s != SEM_FAILED) {
        // The C library keeps a named semaphore as /dev/shm/sem.<name>.
        const char* bare = name;
        while (*bare == '/')
            ++bare;
        char path[300];
        std::snprintf(path, sizeof path, "/dev/shm/sem.%s", bare);
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            give_to_peers(fd, st, peers);
        if (fd >= 0)
            ::close(fd);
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

OSMutex::OSMutex(const char* name) : OSMutex(name, nullptr)
{
}

OSMutex::OSMutex(const char* name, const char* peers_device) : impl(nullptr)
{
    if (!valid_lock_name(name))
        throw -1;

    OSMutexImpl* rec = new OSMutexImpl;
    snprintf(rec->name, sizeof rec->name, "%s", name);
    snprintf(rec->lock_path, sizeof rec->lock_path, "/tmp/.%s-lock", name);

    // No lock file, no exclusion: refused before anything is made.
    const Peers peers = peers_of(peers_device);
    rec->lock_fd = join_users(rec->lock_path, peers);
    if (rec->lock_fd < 0) {
        delete rec;
        throw -1;
    }
    rec->owner = byte_lock(rec->lock_fd, F_WRLCK, owner_byte, false);
    // The owner clears a semaphore a crashed earlier owner may have left
    // behind, so that the name starts afresh.
    if (rec->owner)
        sem_unlink(rec->name);

    rec->semaphore = open_semaphore(rec->name, peers, rec->existed);
    if (rec->semaphore == SEM_FAILED) {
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

// Another live process (or another opening in this one) owns the lock file.
bool OSMutex::exist()
{
    return impl->named && !impl->owner;
}

int OSMutex::lock()
{
    if (!impl->named)
        return pthread_mutex_lock(&impl->mutex);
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
