// SPDX-License-Identifier: MIT
// Process-wide named locks, exercised across forked processes. Every test uses
// its own lock name (with the pid) so that tests may run in parallel.
#include "os_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

std::string unique_name(const char* what)
{
    return std::string("telk-test-") + what + "-" + std::to_string(getpid());
}

std::string lock_path(const std::string& name)
{
    return "/tmp/." + name + "-lock";
}

// Removes whatever a test (or a crashed child) left under the name.
void remove_traces(const std::string& name)
{
    unlink(lock_path(name).c_str());
    sem_unlink(name.c_str());
}

// A one-way byte channel between parent and child.
struct Channel {
    int fd[2] = {-1, -1};
    Channel() { EXPECT_EQ(0, pipe(fd)); }
    ~Channel()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void put(char c) { EXPECT_EQ(1, write(fd[1], &c, 1)); }
    // The next byte, or 0 when none arrives within ms.
    char get(int ms)
    {
        pollfd p{fd[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, ms) == 1 && read(fd[0], &c, 1) == 1)
            return c;
        return 0;
    }
};

// Forks; the child runs body and exits with its result (0 = all checks held).
pid_t spawn(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// The child's exit code, or 100 + signal number when it was killed.
int reap(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 100 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

TEST(NamedLock, ExcludesASecondProcessThatSeesItExist)
{
    const std::string name = unique_name("excl");
    remove_traces(name);
    Channel to_parent;
    {
        OSMutex owner(name.c_str());
        EXPECT_FALSE(owner.exist());
        ASSERT_EQ(0, owner.lock());

        const pid_t child = spawn([&]() -> int {
            OSMutex other(name.c_str());
            if (!other.exist())
                return 1;
            auto start = Clock::now();
            if (other.timed_lock(0) != -2 || elapsed_ms(start) > 100)
                return 2;
            start = Clock::now();
            if (other.timed_lock(150) != -2)
                return 3;
            const long waited = elapsed_ms(start);
            if (waited < 140 || waited > 2000)
                return 4;
            {
                MutexGuard g(other, 20);
                if (!g.timed_out)
                    return 5;
            }
            // A guard that timed out must not have posted the semaphore.
            if (other.timed_lock(0) != -2)
                return 6;
            to_parent.put('w');  // about to block
            if (other.lock() != 0)
                return 7;
            to_parent.put('a');  // acquired
            other.unlock();
            return 0;
        });

        ASSERT_EQ('w', to_parent.get(5000));
        EXPECT_EQ(0, to_parent.get(150)) << "child acquired a lock held by the parent";
        ASSERT_EQ(0, owner.unlock());
        EXPECT_EQ('a', to_parent.get(5000));
        EXPECT_EQ(0, reap(child));
    }
    // The owner removed its lock file when it closed the lock.
    EXPECT_NE(0, access(lock_path(name).c_str(), F_OK));
    remove_traces(name);
}

// An owner that dies holding the lock, without cleaning up, must not keep
// the name locked for the next process.
TEST(NamedLock, NextOpenerRecoversFromAnOwnerThatDiedHoldingIt)
{
    struct Case {
        const char* what;
        bool killed;  // killed by a signal, or left through _exit
    };
    for (const Case c : {Case{"exit", false}, Case{"kill", true}}) {
        SCOPED_TRACE(c.what);
        const std::string name = unique_name(c.what);
        remove_traces(name);
        Channel to_parent;

        const pid_t child = spawn([&]() -> int {
            OSMutex* m = new OSMutex(name.c_str());  // never destroyed
            if (m->exist() || m->lock() != 0)
                return 1;
            to_parent.put('h');
            if (c.killed)
                pause();
            return 0;
        });
        ASSERT_EQ('h', to_parent.get(5000));
        if (c.killed)
            kill(child, SIGKILL);
        EXPECT_EQ(c.killed ? 100 + SIGKILL : 0, reap(child));
        EXPECT_EQ(0, access(lock_path(name).c_str(), F_OK)) << "the dead owner's file stays";

        {
            OSMutex next(name.c_str());
            EXPECT_FALSE(next.exist());
            EXPECT_EQ(0, next.timed_lock(0));
            EXPECT_EQ(0, next.unlock());
        }
        remove_traces(name);
    }
}

// Names stay exclusive when the process that opened them first goes away
// while another one holds the lock: the next process to open the name must
// still wait for that holder, whether the first one closed the name or died.
TEST(NamedLock, ExclusionOutlivesTheFirstOwner)
{
    for (const bool owner_killed : {false, true}) {
        SCOPED_TRACE(owner_killed ? "owner killed" : "owner closed the name");
        const std::string name = unique_name(owner_killed ? "outlive-kill" : "outlive-exit");
        remove_traces(name);
        Channel from_owner, from_holder, to_owner, to_holder;

        const pid_t owner = spawn([&]() -> int {
            OSMutex* m = new OSMutex(name.c_str());
            if (m->exist())
                return 1;
            from_owner.put('o');
            if (to_owner.get(10000) != 'x')
                return 2;
            if (!owner_killed)
                delete m;
            return 0;
        });
        ASSERT_EQ('o', from_owner.get(5000));
        const pid_t holder = spawn([&]() -> int {
            OSMutex m(name.c_str());
            if (!m.exist() || m.timed_lock(0) != 0)
                return 1;
            from_holder.put('h');
            if (to_holder.get(10000) != 'u')
                return 2;
            return m.unlock() == 0 ? 0 : 3;
        });
        ASSERT_EQ('h', from_holder.get(5000));
        if (owner_killed) {
            kill(owner, SIGKILL);
            EXPECT_EQ(100 + SIGKILL, reap(owner));
        } else {
            to_owner.put('x');
            EXPECT_EQ(0, reap(owner));
        }

        {
            OSMutex late(name.c_str());
            EXPECT_EQ(-2, late.timed_lock(100)) << "got the lock while another process holds it";
            to_holder.put('u');
            EXPECT_EQ(0, late.timed_lock(5000));
            EXPECT_EQ(0, late.unlock());
        }
        EXPECT_EQ(0, reap(holder));
        remove_traces(name);
    }
}

// A process killed while it holds the lock does not keep it.
TEST(NamedLock, AHolderThatDiesReleasesTheLock)
{
    const std::string name = unique_name("dead-holder");
    remove_traces(name);
    Channel from_holder;
    {
        OSMutex owner(name.c_str());
        const pid_t holder = spawn([&]() -> int {
            OSMutex m(name.c_str());
            if (m.lock() != 0)
                return 1;
            from_holder.put('h');
            pause();
            return 0;
        });
        ASSERT_EQ('h', from_holder.get(5000));
        EXPECT_EQ(-2, owner.timed_lock(50));
        kill(holder, SIGKILL);
        EXPECT_EQ(100 + SIGKILL, reap(holder));
        const auto start = Clock::now();
        EXPECT_EQ(0, owner.timed_lock(5000));
        EXPECT_LT(elapsed_ms(start), 2000);
        EXPECT_EQ(0, owner.unlock());
    }
    remove_traces(name);
}

// The lock file and the semaphore stay while any process uses the name and
// are gone once the last one closes it, whichever opened it first.
TEST(NamedLock, TheLastUserRemovesTheNames)
{
    const std::string name = unique_name("last");
    const std::string semaphore_file = "/dev/shm/sem." + name;
    remove_traces(name);
    Channel from_child, to_child;
    const pid_t child = spawn([&]() -> int {
        OSMutex m(name.c_str());
        from_child.put('o');
        return to_child.get(10000) == 'x' ? 0 : 1;
    });
    ASSERT_EQ('o', from_child.get(5000));
    {
        OSMutex m(name.c_str());
        EXPECT_TRUE(m.exist());
        // A second opening in the same process does not own the name either.
        OSMutex again(name.c_str());
        EXPECT_TRUE(again.exist());
        to_child.put('x');
        EXPECT_EQ(0, reap(child));
        EXPECT_EQ(0, access(lock_path(name).c_str(), F_OK)) << "removed while still in use";
        EXPECT_EQ(0, access(semaphore_file.c_str(), F_OK)) << "removed while still in use";
    }
    EXPECT_NE(0, access(lock_path(name).c_str(), F_OK));
    EXPECT_NE(0, access(semaphore_file.c_str(), F_OK));
    remove_traces(name);
}

bool semaphore_exists(const std::string& name)
{
    return access(("/dev/shm/sem." + name).c_str(), F_OK) == 0;
}

// Without its lock file a name excludes nobody: whatever stands at the lock
// path that is no lock file of the name's users, the lock is refused, and
// nothing is left behind (no semaphore that would make every later opening
// fail), while the thing found there stays as it was.
TEST(NamedLock, RefusesALockPathItCannotUseAndLeavesNothingBehind)
{
    char dir[] = "/tmp/telk-test-target-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string victim = std::string(dir) + "/victim";
    const int vfd = open(victim.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_EQ(5, write(vfd, "keep\n", 5));
    close(vfd);
    chmod(victim.c_str(), 0666);

    struct Case {
        const char* what;
        std::function<int(const std::string& path)> plant;  // 0 when planted
        bool needs_root;
    };
    const Case cases[] = {
        {"link to a missing file", [&](const std::string& p) { return symlink((victim + "-none").c_str(), p.c_str()); }, false},
        {"link to a file", [&](const std::string& p) { return symlink(victim.c_str(), p.c_str()); }, false},
        {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0777); }, false},
        {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666); }, false},
        {"second name of a file", [&](const std::string& p) { return link(victim.c_str(), p.c_str()); }, false},
        {"file of another user",
         [](const std::string& p) {
             const int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             const int rc = fd < 0 || fchown(fd, 65534, 65534) != 0 || fchmod(fd, 0666) != 0 ? -1 : 0;
             close(fd);
             return rc;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0)
            continue;
        const std::string name = unique_name("refuse");
        remove_traces(name);
        const std::string path = lock_path(name);
        ASSERT_EQ(0, c.plant(path));
        struct stat before;
        ASSERT_EQ(0, lstat(path.c_str(), &before));

        for (int opening = 0; opening < 2; ++opening)
            EXPECT_THROW({ OSMutex m(name.c_str()); }, int) << "opening " << opening;
        EXPECT_FALSE(semaphore_exists(name)) << "a semaphore was left behind";
        struct stat after;
        ASSERT_EQ(0, lstat(path.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode) << "the planted thing was changed";
        EXPECT_EQ(before.st_uid, after.st_uid);

        if (S_ISDIR(before.st_mode))
            rmdir(path.c_str());
        remove_traces(name);
    }
    struct stat st;
    ASSERT_EQ(0, stat(victim.c_str(), &st));
    EXPECT_EQ(5, st.st_size);
    EXPECT_EQ(0666u, st.st_mode & 0777u);
    EXPECT_NE(0, access((victim + "-none").c_str(), F_OK)) << "the lock created the link's target";
    unlink(victim.c_str());
    rmdir(dir);
}

// A /tmp where no lock file can be made: every opening is refused, the
// first one no differently from the later ones.
TEST(NamedLock, RefusedOnAReadOnlyTmp)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    const std::string name = unique_name("rotmp");
    remove_traces(name);
    const pid_t child = spawn([&]() -> int {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, "/tmp", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return 10;
        for (int opening = 0; opening < 2; ++opening) {
            try {
                OSMutex m(name.c_str());
                return 1 + opening;
            } catch (int) {
            }
            if (semaphore_exists(name))
                return 3;
        }
        return 0;
    });
    const int rc = reap(child);
    if (rc == 10)
        GTEST_SKIP() << "no private read-only /tmp here";
    EXPECT_EQ(0, rc);
    remove_traces(name);
}

// A file whose group the test controls stands in for the peers' device.
struct PeersDevice {
    std::string path;
    explicit PeersDevice(gid_t group)
    {
        char p[] = "/tmp/telk-test-peers-XXXXXX";
        const int fd = mkstemp(p);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(0, fchown(fd, (uid_t)-1, group));
            close(fd);
        }
        path = p;
    }
    ~PeersDevice() { unlink(path.c_str()); }
};

constexpr gid_t kPeersGroup = 20;  // any group nobody is not in

// Becomes nobody in a child, in the peers' group or not.
bool become_nobody(bool peer)
{
    const gid_t groups[] = {kPeersGroup};
    return setgroups(peer ? 1 : 0, groups) == 0 && setresgid(65534, 65534, 65534) == 0 &&
           setresuid(65534, 65534, 65534) == 0;
}

TEST(NamedLock, NewLockFileAndSemaphoreBelongToThePeersWhateverTheUmask)
{
    const gid_t group = geteuid() == 0 ? kPeersGroup : getegid();
    PeersDevice peers(group);
    const std::string name = unique_name("mode");
    remove_traces(name);
    const mode_t old_mask = umask(077);
    {
        OSMutex m(name.c_str(), peers.path.c_str());
        for (const std::string& file : {lock_path(name), "/dev/shm/sem." + name}) {
            SCOPED_TRACE(file);
            struct stat st;
            ASSERT_EQ(0, stat(file.c_str(), &st));
            EXPECT_EQ(0660u, st.st_mode & 07777u);
            EXPECT_EQ(group, st.st_gid);
        }
    }
    umask(old_mask);
    remove_traces(name);
}

// An ordinary user outside the peers' group can neither take a name that
// root uses nor, by making its lock file first, quietly shut root out;
// a user in the group shares the name with root.
TEST(NamedLock, OnlyThePeersTakeTheName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    PeersDevice peers(kPeersGroup);

    {
        SCOPED_TRACE("root first");
        const std::string name = unique_name("peers");
        remove_traces(name);
        OSMutex root(name.c_str(), peers.path.c_str());
        Channel from_peer, to_peer;
        const pid_t outsider = spawn([&]() -> int {
            if (!become_nobody(false))
                return 10;
            if (open(lock_path(name).c_str(), O_RDONLY) >= 0)
                return 1;
            try {
                OSMutex m(name.c_str(), peers.path.c_str());
                return 2;
            } catch (int) {
            }
            return 0;
        });
        EXPECT_EQ(0, reap(outsider));
        EXPECT_EQ(0, root.timed_lock(0)) << "an outsider holds the lock";
        EXPECT_EQ(0, root.unlock());

        const pid_t peer = spawn([&]() -> int {
            if (!become_nobody(true))
                return 10;
            OSMutex m(name.c_str(), peers.path.c_str());
            if (!m.exist() || m.timed_lock(1000) != 0)
                return 1;
            from_peer.put('h');
            if (to_peer.get(10000) != 'u')
                return 2;
            return m.unlock() == 0 ? 0 : 3;
        });
        ASSERT_EQ('h', from_peer.get(5000));
        EXPECT_EQ(-2, root.timed_lock(50)) << "not excluded from a peer";
        to_peer.put('u');
        EXPECT_EQ(0, reap(peer));
        EXPECT_EQ(0, root.timed_lock(1000));
        EXPECT_EQ(0, root.unlock());
    }
    {
        SCOPED_TRACE("outsider first");
        const std::string name = unique_name("squat");
        remove_traces(name);
        Channel from_outsider, to_outsider;
        const pid_t outsider = spawn([&]() -> int {
            if (!become_nobody(false))
                return 10;
            const int fd = open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd < 0 || fchmod(fd, 0666) != 0)
                return 1;
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 8;
            if (fcntl(fd, F_OFD_SETLK, &fl) != 0)
                return 2;
            from_outsider.put('s');
            return to_outsider.get(10000) == 'x' ? 0 : 3;
        });
        ASSERT_EQ('s', from_outsider.get(5000));
        EXPECT_THROW({ OSMutex m(name.c_str(), peers.path.c_str()); }, int);
        EXPECT_FALSE(semaphore_exists(name));
        to_outsider.put('x');
        EXPECT_EQ(0, reap(outsider));
        remove_traces(name);
    }
}

TEST(NamedLock, RefusesNamesThatDoNotFitOrAreNotOneComponent)
{
    const std::string too_long = unique_name("long") + std::string(245, 'x');
    for (const std::string& name : {std::string(), too_long, std::string("a/b")}) {
        SCOPED_TRACE(name);
        EXPECT_THROW({ OSMutex m(name.c_str()); }, int);
    }
    EXPECT_THROW({ OSMutex m(static_cast<const char*>(nullptr)); }, int);

    // The longest accepted name, in the libraries' style with a backslash
    // and spaces, still yields a working lock.
    std::string longest = unique_name("Global\\Qel max");
    longest += std::string(244 - longest.size(), 'y');
    remove_traces(longest);
    {
        OSMutex m(longest.c_str());
        EXPECT_EQ(0, m.timed_lock(0));
        EXPECT_EQ(0, m.unlock());
    }
    remove_traces(longest);
}

}  // namespace
