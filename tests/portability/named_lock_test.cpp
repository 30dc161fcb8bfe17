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

// A link planted at the lock path, to a missing file or to someone's
// existing file: the lock neither creates, locks nor takes over the target.
TEST(NamedLock, DoesNotFollowASymlinkPlantedAtTheLockPath)
{
    for (const bool target_exists : {false, true}) {
        SCOPED_TRACE(target_exists ? "existing target" : "missing target");
        const std::string name = unique_name(target_exists ? "link-file" : "link-none");
        remove_traces(name);
        char dir[] = "/tmp/telk-test-target-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        const std::string target = std::string(dir) + "/victim";
        if (target_exists) {
            const int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(5, write(fd, "keep\n", 5));
            close(fd);
        }
        ASSERT_EQ(0, symlink(target.c_str(), lock_path(name).c_str()));

        {
            OSMutex m(name.c_str());
            // Not the owner through someone else's file; the semaphore still
            // provides the lock.
            EXPECT_EQ(0, m.timed_lock(0));
            EXPECT_EQ(0, m.unlock());
        }
        struct stat st;
        if (target_exists) {
            ASSERT_EQ(0, stat(target.c_str(), &st));
            EXPECT_EQ(5, st.st_size);
        } else {
            EXPECT_NE(0, access(target.c_str(), F_OK)) << "the lock created the link's target";
        }
        EXPECT_EQ(0, lstat(lock_path(name).c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link was taken over";

        remove_traces(name);
        unlink(target.c_str());
        rmdir(dir);
    }
}

TEST(NamedLock, NewLockFileAndSemaphoreAreUsableByEveryUserOfTheName)
{
    const std::string name = unique_name("mode");
    remove_traces(name);
    const mode_t old_mask = umask(077);
    {
        OSMutex m(name.c_str());
        struct stat st;
        ASSERT_EQ(0, stat(lock_path(name).c_str(), &st));
        EXPECT_EQ(0666u, st.st_mode & 0777u);
        ASSERT_EQ(0, stat(("/dev/shm/sem." + name).c_str(), &st));
        EXPECT_EQ(0666u, st.st_mode & 0777u);
    }
    umask(old_mask);
    remove_traces(name);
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
